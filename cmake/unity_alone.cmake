# Files compiled on their own rather than in a batch: each has a file-local
# helper (in an unnamed namespace) whose name another file of its batch uses
# too, which one translation unit cannot hold twice. A new collision shows as
# a "redefinition" or an "ambiguous" call in a Unity/ source: rename the
# helper, or list the file here.
set(ZARV_UNITY_ALONE
  src/base/api/free_sender.cpp
  src/base/i18n/desktop_feature_table.cpp
  src/base/i18n/desktop_key_table.cpp
  src/base/i18n/feature_table.cpp
  src/base/i18n/general_key_table.cpp
  src/base/i18n/onboarding_table.cpp
  src/features/connect/services/resume_connection_after_first_frame.cpp
  src/features/dashboard/services/route_map_plan.cpp
  src/features/dashboard/widgets/speed_test_card.cpp
  src/features/deployment/services/deployment_sharing_config.cpp
  src/features/deployment/services/deployment_ssh.cpp
  src/features/deployment/services/deployment_workflows.cpp
  src/features/home/providers/home_view_model.cpp
  src/features/home/providers/proxy_listener_view.cpp
  src/features/network_sharing/services/network_sharing_service.cpp
  src/features/network_sharing/services/sharing_config.cpp
  src/features/network_sharing/services/sharing_runtime.cpp
  src/features/nodes/models/node_group.cpp
  src/features/nodes/models/node_subscription.cpp
  src/features/nodes/screens/nodes_screen.cpp
  src/features/nodes/services/proxy_link_parser.cpp
  src/features/nodes/widgets/import_subscription_dialog.cpp
  src/features/nodes/widgets/node_group_card.cpp
  src/features/nodes/widgets/node_group_dialog.cpp
  src/features/nodes/widgets/node_parameter_dialog.cpp
  src/features/nodes/widgets/nodes_table.cpp
  src/features/policy/services/yaml_builder.cpp
  src/features/traffic/providers/connections_filter.cpp
  src/features/updates/models/update_info.cpp
  tests/features/deployment/deployment_workflows_test.cpp
  tests/features/home/home_pickers_test.cpp
  tests/features/home/proxy_listener_view_test.cpp
  tests/features/network_sharing/sharing_runtime_test.cpp
  tests/features/nodes/node_groups_view_test.cpp
  tests/features/nodes/node_qr_image_decoder_test.cpp
  tests/features/nodes/nodes_table_model_test.cpp
  tests/mihomo/geo_data_update_service_test.cpp
  tests/mihomo/mihomo_process_runtime_test.cpp
  tests/mihomo/proxy_listener_settings_test.cpp
)
# A source file's properties belong to the folder whose targets build it:
# src/ for the libraries, the test's own folder for a test program.
foreach(_file ${ZARV_UNITY_ALONE})
  get_filename_component(_folder ${CMAKE_SOURCE_DIR}/${_file} DIRECTORY)
  if(_file MATCHES "^src/")
    set(_folder ${CMAKE_SOURCE_DIR}/src)
  elseif(NOT ZARV_BUILD_TESTS)
    continue()
  endif()
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${_file} DIRECTORY ${_folder}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
