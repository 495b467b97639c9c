# Read by cpack before it packages anything (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_CORVALEN_TEST_BUILD)
  message(FATAL_ERROR "This build folder is configured with CORVALEN_TEST_BUILD=ON; its program is not packaged. "
    "Run ./scripts/package.sh, which packages a Release build without it.")
endif()
