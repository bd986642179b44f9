# The PE walker (impcheck/ImageView, impcheck/ImportWalk) on the host:
#  - pe_differential: over every PE file Wine ships, what the walker finds
#    against what pefile found (tests/native/pe_reference.py, run once per
#    build tree), and the unit tests' hand-made images against what each was
#    made for;
#  - pe_fuzzer: libFuzzer from those files (shrunk to their import
#    tables) and the hand-made images, each input walked as a file and as the
#    loaded image, its unreadable parts poisoned.
# Inputs the fuzzer once broke the walker with (pe_regressions/) are seeds of
# every fuzzing run, and pe_differential checks each as the fuzzer does.
set(pe_walker ${TAVRIN_SOURCE}/impcheck/ImageView.cpp ${TAVRIN_SOURCE}/impcheck/ImportWalk.cpp
              ${CMAKE_CURRENT_LIST_DIR}/pe_findings.cpp ${CMAKE_CURRENT_LIST_DIR}/pe_load.cpp)
set(pe_corpus ${CMAKE_BINARY_DIR}/corpus/pe_fuzzer)
set(pe_reference ${CMAKE_BINARY_DIR}/pe_reference.txt)
file(GLOB wine_pe_dirs LIST_DIRECTORIES true /usr/lib/*/wine/*-windows /usr/lib/wine/*-windows)
file(GLOB pe_regressions CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pe_regressions/*)
find_program(HOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)  # Debian's, with python3-pefile

add_executable(pe_differential ${CMAKE_CURRENT_LIST_DIR}/pe_differential.cpp ${pe_walker}
                               ${TAVRIN_SOURCE}/tests/unit/pe_image.cpp)
target_include_directories(pe_differential PRIVATE ${TAVRIN_SOURCE})
target_compile_options(pe_differential PRIVATE ${TAVRIN_SANITIZE})
target_link_options(pe_differential PRIVATE ${TAVRIN_SANITIZE})

add_custom_command(
  OUTPUT ${pe_reference}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pe_corpus}
  COMMAND ${HOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/pe_reference.py ${pe_reference} ${pe_corpus} ${wine_pe_dirs}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pe_reference.py
  COMMENT "Reading Wine's PE files with pefile")
add_custom_command(
  OUTPUT ${pe_corpus}/handmade_lower
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pe_corpus}
  COMMAND pe_differential --seeds ${pe_corpus}
  COMMAND ${CMAKE_COMMAND} -E copy ${pe_regressions} ${pe_corpus}
  DEPENDS pe_differential ${pe_regressions}
  COMMENT "Hand-made images and past findings into the fuzzing corpus")
add_custom_target(pe_corpus ALL DEPENDS ${pe_reference} ${pe_corpus}/handmade_lower)
add_test(NAME pe_differential COMMAND pe_differential ${pe_reference} ${pe_regressions})
set_tests_properties(pe_differential PROPERTIES LABELS native)

tavrin_native_fuzzer(pe_fuzzer ${CMAKE_CURRENT_LIST_DIR}/pe_fuzzer.cpp ${pe_walker})
add_dependencies(pe_fuzzer pe_corpus)
