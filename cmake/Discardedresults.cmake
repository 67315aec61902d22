# A result of a [[nodiscard]] function thrown away anywhere in the tree fails
# the build. GCC 12 says nothing about a discarded result of a virtual call,
# so clang-tidy runs clang's own check after every C++ compile of every
# target defined after this is included, with the standard functions whose
# results must be used (bugprone-unused-return-value, over the list in
# Discardedresults.clang-tidy). The compile commands are GCC's: every other
# clang warning is off, so only these can fail a unit.
find_program(TALV_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
if(NOT TALV_CLANG_TIDY)
    message(FATAL_ERROR "clang-tidy is needed to find discarded results (scripts/packages.txt lists it); "
        "-DTALV_DISCARDED_CHECK=OFF builds without the check")
endif()
# The system's own first: a version manager's stand-in in PATH would cost a
# start of its own at every compile.
find_program(TALV_PYTHON NAMES python3 HINTS /usr/bin)
if(NOT TALV_PYTHON)
    message(FATAL_ERROR "python3 runs the discarded-result check (scripts/packages.txt lists it); "
        "-DTALV_DISCARDED_CHECK=OFF builds without the check")
endif()
# The check is the compiler launcher (cmake/Discardedcheck.py): it compiles
# the unit through the launcher given (ccache), then has clang-tidy read it,
# unless a pass of the same unit from the same files is remembered.
set(CMAKE_CXX_COMPILER_LAUNCHER "${TALV_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/Discardedcheck.py"
    "--tidy=${TALV_CLANG_TIDY}" "--config=${CMAKE_CURRENT_LIST_DIR}/Discardedresults.clang-tidy"
    "--checks=-*,clang-diagnostic-unused-result,bugprone-unused-return-value"
    "--source-dir=${PROJECT_SOURCE_DIR}" "--build-dir=${CMAKE_BINARY_DIR}" -- ${CMAKE_CXX_COMPILER_LAUNCHER})
