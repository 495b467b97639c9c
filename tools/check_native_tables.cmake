# Runs corvalen-native-tables into MADE and stops the build while the page's
# committed copy (COMMITTED) differs from it. MADE is written only when the two
# agree, so a stale copy fails every build until it is refreshed.
execute_process(COMMAND "${TOOL}" OUTPUT_VARIABLE made RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${status}")
endif()
file(READ "${COMMITTED}" committed)
if(NOT made STREQUAL committed)
  file(WRITE "${MADE}.new" "${made}")
  message(FATAL_ERROR "ui/native-tables.json differs from the native tables. Refresh it with:\n"
    "  cp ${MADE}.new ${COMMITTED}")
endif()
file(WRITE "${MADE}" "${made}")
