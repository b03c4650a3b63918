# Runs da-shell on a script and compares what it prints with the expected
# text. -DSHELL=... -DSCRIPT=... -DEXPECTED=...
execute_process(COMMAND ${SHELL} INPUT_FILE ${SCRIPT}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
file(READ ${EXPECTED} expected)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "da-shell ended with ${result}\n${errors}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "da-shell printed:\n${output}\nexpected:\n${expected}")
endif()
