# The fault-injecting proxy of the test support, against a scripted upstream.
nimbrak_add_test(tst_faultproxy SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_faultproxy.cpp
                 LIBS nimbrak_cloud LABELS integration cloud)
