# SPDX-License-Identifier: Zlib
# Writes SOURCE compressed with gzip -9n to OUTPUT, without a shell between
# them, so that no character of the checkout's path can break the command.
execute_process(COMMAND ${GZIP} -9nc ${SOURCE} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip -9n of ${SOURCE} failed: ${status}")
endif()
