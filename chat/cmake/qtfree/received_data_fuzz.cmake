# Fuzz targets of the model conversions and the IM payload parsers. The fuzz
# build has no App library, so the model sources the registry needs are built
# once into a library of their own here (a class newly registered adds its
# source to this list), and the payload core is compiled against Qt Core.
# (Sorted after protocol.cmake, whose generated sources it uses.)
if(SUITE_BUILD_FUZZ)
  find_package(nlohmann_json REQUIRED)
  set(_fuzz_model_srcs
    "${CMAKE_CURRENT_SOURCE_DIR}/models/client_config_data.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/client_config_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/client_config_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/dbmodel/converstation_recoder_db_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/dbmodel/group_info_db_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/dbmodel/moment_comment_item_db_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/dbmodel/moment_list_item_db_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/dbmodel/user_info_db_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/check_before_login_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/discover_unread_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/error_report/error_report_config.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/group_list_data_response.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/group_member.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/base/json_convert_content.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/base/json_fields.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/chat_message_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/chat_read_status_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/conversation_list_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/extend_message_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/group_info_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/group_message_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/group_read_mark_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/increment_user_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/lead_info_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/message_list_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_anonymous_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_at_me_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_circle_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_comment_db_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_comment_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_detail_comment_data_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_hot_top_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_like_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_list_item_db_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_my_reply_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/moment_send_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/search_response_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/set_group_card_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/user_info_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/video_data_response_entity_helper.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/login_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/moment_channel_entity.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/moment_notice_config_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/moment_notice_item.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/moment_notice_list_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/moment_topic.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/push_setting_response.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/revoke_info.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/todo_enter_unread_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/update_result.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/models/result/video_setting_result.cpp"
  )
  add_library(chat_fuzz_models STATIC ${_fuzz_model_srcs})
  target_include_directories(chat_fuzz_models PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(chat_fuzz_models PUBLIC nlohmann_json::nlohmann_json)
  set_target_properties(chat_fuzz_models PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Each model file is mostly the JSON library's templates: compiled a batch at a time, as in App.
  set_target_properties(chat_fuzz_models PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  suite_warnings(chat_fuzz_models)

  suite_add_fuzzer(json_convert_fuzz
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/base/json_convert_fuzz.cpp"
    LIBS chat_fuzz_models
    CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/models/result/json/base/json_convert_fuzz_corpus")
  suite_warnings(json_convert_fuzz)

  find_package(Qt6 QUIET COMPONENTS Core)
  if(Qt6Core_FOUND)
    suite_add_fuzzer(im_payload_fuzz
      SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/network/im_payload_fuzz.cpp"
              "${CMAKE_CURRENT_SOURCE_DIR}/network/im_payload_core.cpp"
      LIBS chat_fuzz_models chat_fuzz_proto Qt6::Core
      CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/network/im_payload_fuzz_corpus")
    target_include_directories(im_payload_fuzz PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
    # Qt is built to be linked into position-independent code.
    set_target_properties(im_payload_fuzz PROPERTIES POSITION_INDEPENDENT_CODE ON)
    suite_warnings(im_payload_fuzz)
  endif()
endif()
