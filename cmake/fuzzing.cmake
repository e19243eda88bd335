# Fuzz targets for the parsers of what hardware or files hand the program.
#
# ft_fuzz_target(NAME SOURCES src... LIBS lib... CORPUS dir)
#
# Each target is a LLVMFuzzerTestOneInput function. With -DFT_FUZZ=ON and
# clang it is also built as a libFuzzer program (build/fuzz/NAME, run it
# with its corpus directory); in every build a plain test runs the function
# over the seed corpus, so that make test exercises it.
option(FT_FUZZ "Build libFuzzer programs (clang only)" OFF)

add_library(ft_fuzz_corpus_main STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus_main.cpp)
target_compile_options(ft_fuzz_corpus_main PRIVATE ${FT_WARNINGS})

function(ft_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_corpus ${F_SOURCES})
  target_compile_options(${name}_corpus PRIVATE ${FT_WARNINGS})
  target_link_libraries(${name}_corpus PRIVATE ${F_LIBS} ft_fuzz_corpus_main)
  set_target_properties(${name}_corpus PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unit)
  add_test(NAME fuzz/${name} COMMAND ${name}_corpus ${F_CORPUS})
  set_tests_properties(fuzz/${name} PROPERTIES LABELS unit TIMEOUT 60)
  if(FT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE ${FT_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()
