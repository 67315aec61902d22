# A result of a [[nodiscard]] function thrown away anywhere in the tree fails
# the build. GCC 12 says nothing about a discarded result of a virtual call,
# so clang-tidy runs clang's own check beside every C++ compile of every
# target defined after this is included, with the standard functions whose
# results must be used (bugprone-unused-return-value, over the list in
# Discardedresults.clang-tidy). The compile commands are GCC's: every other
# clang warning is off, so only these can fail a unit.
find_program(TALV_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
if(NOT TALV_CLANG_TIDY)
    message(FATAL_ERROR "clang-tidy is needed to find discarded results (scripts/packages.txt lists it); "
        "-DTALV_DISCARDED_CHECK=OFF builds without the check")
endif()
set(CMAKE_CXX_CLANG_TIDY "${TALV_CLANG_TIDY}" --quiet
    "--config-file=${CMAKE_CURRENT_LIST_DIR}/Discardedresults.clang-tidy"
    "--checks=-*,clang-diagnostic-unused-result,bugprone-unused-return-value" "--warnings-as-errors=*"
    "--extra-arg=-Wno-everything" "--extra-arg=-Werror=unused-result")
