# cmake -DNODE=... -DFIXTURE=... -DRULE=... -P wrapper_must_run.cmake
# The wrappers' rule (MARLUNE_WRAPPER_MUST_RUN) against real Node test runs:
# a run with a skipped case must match it, a full run must not.
foreach(case IN ITEMS skip full)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WRAPPER_CASE=${case} "${NODE}" --test "${FIXTURE}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${case} run failed by itself (${rc}):\n${out}${err}")
  endif()
  string(REGEX MATCH "${RULE}" hit "${out}${err}")
  if(case STREQUAL "skip" AND NOT hit)
    message(FATAL_ERROR "a run with a skipped case passes the wrapper rule:\n${out}")
  elseif(case STREQUAL "full" AND hit)
    message(FATAL_ERROR "a full run fails the wrapper rule on '${hit}':\n${out}")
  endif()
endforeach()
