# Fuzz targets for the parsers of what hardware or files hand the program.
#
# ft_fuzz_target(NAME SOURCES src... LIBS lib... CORPUS dir)
#
# SOURCES define LLVMFuzzerTestOneInput. Every build gets NAME_corpus, which
# runs that function once over each file of CORPUS, as the test
# fuzz/NAME (so `make test` exercises the target on its seeds). With
# -DFT_FUZZ=ON and clang, NAME itself is a libFuzzer binary
# (build/fuzz/NAME CORPUS_COPY).
option(FT_FUZZ "Build libFuzzer targets (needs clang)" OFF)

function(ft_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_corpus ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_corpus_main.cpp)
  target_compile_options(${name}_corpus PRIVATE ${FT_WARNINGS})
  target_link_libraries(${name}_corpus PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name}_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unit)
  add_test(NAME fuzz/${name} COMMAND ${name}_corpus ${F_CORPUS})
  set_tests_properties(fuzz/${name} PROPERTIES LABELS unit TIMEOUT 120)
  if(FT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE ${FT_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()
