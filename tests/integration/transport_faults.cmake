# The transport against answers cut short by the fault proxy, in front of Azurite.
nimbrak_add_test(integration_transport_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_faults/tst_transport_faults.cpp
  LIBS nimbrak_cloud
  LABELS integration cloud azurite faults)
