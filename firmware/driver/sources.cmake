# KORVAN IC driver. The frame layer (with its flavour from the image catalogue) is in every
# image; the other pieces go to the images that have their feature.
korvan_fw_sources(DRIVER ${CMAKE_CURRENT_LIST_DIR}/korvanq1.cpp)
korvan_fw_sources(DRIVER FEATURE DriverInit ${CMAKE_CURRENT_LIST_DIR}/korvanq1_instance.cpp)
korvan_fw_sources(DRIVER FEATURE DriveModes ${CMAKE_CURRENT_LIST_DIR}/korvanq1_drive.cpp)
korvan_fw_sources(DRIVER FEATURE CurrentSense ${CMAKE_CURRENT_LIST_DIR}/korvanq1_csa.cpp)
korvan_fw_sources(DRIVER FEATURE FieldSetters ${CMAKE_CURRENT_LIST_DIR}/korvanq1_fields.cpp)
