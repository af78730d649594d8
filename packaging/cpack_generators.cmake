# Read by cpack for each generator: the lintian override goes into the Debian
# package alone, being Debian's tools' own file. It is a component that no
# plain install takes (EXCLUDE_FROM_ALL), so the Debian package asks for it
# beside the program's own files.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CPACK_PACKAGE_DIRECTORY};ycalc;Unspecified;/;${CPACK_PACKAGE_DIRECTORY};ycalc;lintian;/")
endif()
