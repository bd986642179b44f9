# The hooking layer: length decoder and trampolines on real prologues (in
# both builds, each testing both modes), and hooking functions of a test
# library of our own (in both builds).
tavrin_unit_test(hook_layer_test ${CMAKE_CURRENT_LIST_DIR}/hook_layer_test.cpp
                 ${PROJECT_SOURCE_DIR}/hook/hooklayer/Decoder.cpp
                 ${PROJECT_SOURCE_DIR}/hook/hooklayer/Trampoline.cpp)
target_include_directories(hook_layer_test PRIVATE ${PROJECT_SOURCE_DIR}/hook)

# hook_target.dll: the functions to hook; other_hooker.dll: another hooker
# of the same function; hook_cycler.dll: a library that hooks while loaded.
add_library(hook_target SHARED ${CMAKE_CURRENT_LIST_DIR}/hook_target.cpp)
add_library(other_hooker SHARED ${CMAKE_CURRENT_LIST_DIR}/other_hooker.cpp)
add_library(hook_cycler SHARED ${CMAKE_CURRENT_LIST_DIR}/hook_cycler.cpp)
target_link_libraries(hook_cycler PRIVATE hooklayer)
foreach(dll hook_target other_hooker hook_cycler)
  set_target_properties(${dll} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${TAVRIN_TESTS})
  target_link_options(${dll} PRIVATE -Wl,--kill-at)
endforeach()
tavrin_unit_test(hook_target_test ${CMAKE_CURRENT_LIST_DIR}/hook_target_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hook_freeze_test.cpp)
target_link_libraries(hook_target_test PRIVATE hooklayer)
add_dependencies(hook_target_test hook_target other_hooker hook_cycler)
