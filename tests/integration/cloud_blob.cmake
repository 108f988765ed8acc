# Blob client: the HTTP transport, TAzureClient against Azurite (plain and HTTPS) and
# interoperability with the official JavaScript client.
nimbrak_add_test(tst_httptransport SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_httptransport.cpp
                 LIBS nimbrak_cloud LABELS integration cloud)
nimbrak_add_test(tst_azureclient SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_azureclient.cpp
                 LIBS nimbrak_cloud LABELS integration cloud azurite TIMEOUT 600)
nimbrak_add_test(tst_azureclient_https SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_azureclient_https.cpp
                 LIBS nimbrak_cloud Qt6::Network LABELS integration cloud azurite TIMEOUT 300)
nimbrak_add_test(tst_blob_interop SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_blob_interop.cpp
                 LIBS nimbrak_cloud LABELS integration cloud azurite TIMEOUT 300)
