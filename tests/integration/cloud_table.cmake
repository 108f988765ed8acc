# The table client, the data module and the official client as a peer, all against Azurite.
nimbrak_add_test(integration_cloud_table_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_table/tst_table_service.cpp
  LIBS nimbrak_cloud Qt6::Network
  LABELS integration cloud azurite)
target_include_directories(integration_cloud_table_service PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cloud_table)
nimbrak_add_test(integration_cloud_data_module
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_table/tst_data_module.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cloud_table/CannedResponder.h
  LIBS nimbrak_cloud Qt6::Network
  LABELS integration cloud azurite)
target_include_directories(integration_cloud_data_module PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cloud_table
                           ${CMAKE_CURRENT_LIST_DIR})
nimbrak_add_test(integration_cloud_table_interop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_table/tst_table_interop.cpp
  LIBS nimbrak_cloud Qt6::Network
  LABELS integration cloud azurite)
target_include_directories(integration_cloud_table_interop PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cloud_table)
