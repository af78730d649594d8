// The wait status macros as macOS's and FreeBSD's <sys/wait.h> expand them,
// through the status's address cast to int *: forced into every source by
// .ci/lint, so that a status passed as const, which such a cast drops (clang's
// -Wcast-qual), is found here too. A system header, as theirs are.
#pragma GCC system_header
#include <sys/wait.h>
#undef WIFEXITED
#undef WEXITSTATUS
#undef WIFSIGNALED
#undef WTERMSIG
#undef WIFSTOPPED
#undef WSTOPSIG
#define YCALC_W_INT(w) (*(int*)&(w))
#define WIFEXITED(w) ((YCALC_W_INT(w) & 0177) == 0)
#define WEXITSTATUS(w) ((YCALC_W_INT(w) >> 8) & 0xff)
#define WIFSIGNALED(w) ((YCALC_W_INT(w) & 0177) != 0177 && (YCALC_W_INT(w) & 0177) != 0)
#define WTERMSIG(w) (YCALC_W_INT(w) & 0177)
#define WIFSTOPPED(w) ((YCALC_W_INT(w) & 0177) == 0177)
#define WSTOPSIG(w) (YCALC_W_INT(w) >> 8)
