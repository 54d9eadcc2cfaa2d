# Cross builds: GoogleTest is built from source by cmake/platform.cmake, which
# defines GTest::gtest and GTest::gtest_main; this module only reports them.
include(FindPackageHandleStandardArgs)
if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
  set(GTEST_FOUND_TARGETS TRUE)
endif()
find_package_handle_standard_args(GTest REQUIRED_VARS GTEST_FOUND_TARGETS)
