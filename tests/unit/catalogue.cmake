# The grid dataset of the local and the cloud catalogue, without a database.
nimbrak_add_test(unit_catalogue_dataset
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue/tst_clientdataset.cpp
  LIBS nimbrak_catalogue
  LABELS unit catalogue)
