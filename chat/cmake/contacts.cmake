# Contacts, star list and organisation tree: names sort and match by their pinyin.
target_link_libraries(App PUBLIC platform_pinyin)
