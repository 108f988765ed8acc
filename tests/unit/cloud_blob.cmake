# Blob client: signing and the pure helpers.
nimbrak_add_test(tst_sharedkeyblob SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedkeyblob.cpp
                 LIBS nimbrak_cloud LABELS unit cloud)
nimbrak_add_test(tst_azureclienthelpers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_azureclienthelpers.cpp
                 LIBS nimbrak_cloud LABELS unit cloud)
