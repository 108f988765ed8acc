# Configuration: config.ini rules, login hash, table-name scrambling, installation settings.
foreach(_t IN ITEMS tst_config_inifile tst_config_login tst_config_installsettings)
  nimbrak_add_test(${_t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp
    LIBS nimbrak_config
    LABELS unit config)
endforeach()
