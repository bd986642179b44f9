# The hooking layer: length decoder and trampolines on real prologues (in
# both builds, each testing both modes), and hooking functions of a test
# library of our own.
tavrin_unit_test(hook_layer_test ${CMAKE_CURRENT_LIST_DIR}/hook_layer_test.cpp
                 ${PROJECT_SOURCE_DIR}/hook/hooklayer/Decoder.cpp
                 ${PROJECT_SOURCE_DIR}/hook/hooklayer/Trampoline.cpp)
target_include_directories(hook_layer_test PRIVATE ${PROJECT_SOURCE_DIR}/hook)

if(TAVRIN_X64)  # the rest is 32-bit only
  return()
endif()

add_library(hook_target SHARED ${CMAKE_CURRENT_LIST_DIR}/hook_target.cpp)
set_target_properties(hook_target PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${TAVRIN_TESTS})
target_link_options(hook_target PRIVATE -Wl,--kill-at)
tavrin_unit_test(hook_target_test ${CMAKE_CURRENT_LIST_DIR}/hook_target_test.cpp)
target_link_libraries(hook_target_test PRIVATE hooklayer)
add_dependencies(hook_target_test hook_target)
