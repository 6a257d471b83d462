# Restarting the PC through the one restart rule.
if(KRV_TESTS)
  krv_add_test(NAME restart_tests SOURCES restart_test.cpp LIBS krv_common)
endif()
