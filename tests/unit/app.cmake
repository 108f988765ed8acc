# How the grids show the datasets (the presentation over the catalogue's model).
nimbrak_add_test(unit_app_grid_presentation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app/tst_grid_presentation.cpp
  LIBS nimbrak_app
  LABELS unit app)
