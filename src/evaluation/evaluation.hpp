#pragma once

// The function y = 2*sqrt(9 - 2x) - 3/sqrt(5x - 4) and the interval on which the
// program evaluates it: 0.8 < x <= 4.5.

// True when x lies in the interval. The lower bound is the double nearest to 0.8,
// so the float nearest to 0.8 (0.800000011920928955078125) is admitted.
// Not-a-number is rejected.
bool in_domain(float x);

// y for an x that in_domain admits; not defined for any other x.
float compute_y(float x);
