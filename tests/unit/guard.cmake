if(TAVRIN_X64)  # 32-bit only
  return()
endif()
# The pictures packed into Tavrin.exe, loaded as Windows loads them.
tavrin_unit_test(guard_pictures_test ${CMAKE_CURRENT_LIST_DIR}/guard_pictures_test.cpp)
add_dependencies(guard_pictures_test Tavrin)
