# Packet sizes and latency of the PulseAudio capture path, against a private server.
add_executable(audio_packet_probe ${CMAKE_CURRENT_LIST_DIR}/audio_packet_probe.cpp)
target_link_libraries(audio_packet_probe PRIVATE sorbel_test_pulse_server)
target_link_libraries(audio_packet_probe PRIVATE sorbel_test_support)
target_link_libraries(audio_packet_probe PRIVATE sorbel_audio)
# CPU share, wake-ups and (under callgrind) instructions a packet of the capture path alone.
add_executable(capture_cost ${CMAKE_CURRENT_LIST_DIR}/capture_cost.cpp)
target_link_libraries(capture_cost PRIVATE sorbel_test_pulse_server)
target_link_libraries(capture_cost PRIVATE sorbel_test_support)
target_link_libraries(capture_cost PRIVATE sorbel_audio)
