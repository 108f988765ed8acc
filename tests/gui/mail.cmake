# The notification mail from the main window against the test SMTP server: the
# routine the export calls last, and the export itself with the mail after it.
nimbrak_add_test(gui_mail
  SOURCES mail/tst_send_export_mail.cpp app/FormHarness.h
  LIBS nimbrak_app
  LABELS gui mail)
nimbrak_add_test(gui_mail_export
  SOURCES mail/tst_export_mail.cpp app/FormHarness.h
  LIBS nimbrak_app
  LABELS gui mail azurite
  TIMEOUT 600)
target_include_directories(gui_mail PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app)
target_include_directories(gui_mail_export PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app)
