# The notification mail against a real SMTP server with STARTTLS and its failure variants.
nimbrak_add_test(tst_smtpmail SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail/tst_smtpmail.cpp
                 LIBS nimbrak_utilities Qt6::Network LABELS integration mail TIMEOUT 300)
