# Table management and the notification mail through the fault proxy: the
# window against Azurite and the test SMTP server with a sick network between.
nimbrak_add_test(gui_faults_tables
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_tables/tst_faults_tables.cpp
  LIBS nimbrak_app
  LABELS gui azurite faults
  TIMEOUT 600)
nimbrak_add_test(gui_faults_mail
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/faults_tables/tst_faults_mail.cpp
  LIBS nimbrak_app
  LABELS gui mail faults
  TIMEOUT 300)
foreach(_t gui_faults_tables gui_faults_mail)
  target_include_directories(${_t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app)
endforeach()
