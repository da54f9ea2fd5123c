// MosquittoLibrary.h - libmosquitto, opened when the first broker connection is set up.
//
// Only the broker modes need libmosquitto and the TLS libraries it brings (about 1.8 MB
// resident in every process that maps them), so it is not linked: the first MqttClient::Start
// opens it with dlopen and looks its functions up, and a plain search never maps it. The
// function types come from <mosquitto.h>, so a call through the table is checked as a direct
// call would be.
//
// Threads: Load from any thread; the table it returns is filled once and then only read.
#pragma once

#include <mosquitto.h>

#include <string>

// The libmosquitto functions this project calls, each under its own name.
#define NASSCOUT_MOSQUITTO_FUNCTIONS(X)                                                            \
    X(mosquitto_lib_init)                                                                          \
    X(mosquitto_new)                                                                               \
    X(mosquitto_destroy)                                                                           \
    X(mosquitto_strerror)                                                                          \
    X(mosquitto_connack_string)                                                                    \
    X(mosquitto_tls_set)                                                                           \
    X(mosquitto_int_option)                                                                        \
    X(mosquitto_username_pw_set)                                                                   \
    X(mosquitto_will_set)                                                                          \
    X(mosquitto_connect_callback_set)                                                              \
    X(mosquitto_message_callback_set)                                                              \
    X(mosquitto_subscribe_callback_set)                                                            \
    X(mosquitto_unsubscribe_callback_set)                                                          \
    X(mosquitto_publish_callback_set)                                                              \
    X(mosquitto_connect)                                                                           \
    X(mosquitto_disconnect)                                                                        \
    X(mosquitto_socket)                                                                            \
    X(mosquitto_want_write)                                                                        \
    X(mosquitto_loop_read)                                                                         \
    X(mosquitto_loop_write)                                                                        \
    X(mosquitto_loop_misc)                                                                         \
    X(mosquitto_publish)                                                                           \
    X(mosquitto_subscribe)                                                                         \
    X(mosquitto_subscribe_multiple)                                                                \
    X(mosquitto_unsubscribe)                                                                       \
    X(mosquitto_unsubscribe_multiple)

struct MosquittoLibrary {
#define NASSCOUT_MOSQUITTO_MEMBER(name) decltype(&::name) name = nullptr;
    NASSCOUT_MOSQUITTO_FUNCTIONS(NASSCOUT_MOSQUITTO_MEMBER)
#undef NASSCOUT_MOSQUITTO_MEMBER

    // The file opened: the run-time name of the library the project is built against.
    static constexpr const char* kFileName = "libmosquitto.so.1";

    // The table, opened and initialised (mosquitto_lib_init) on the first call and kept for
    // the rest of the process; null with the reason, the same on every call, when libmosquitto
    // cannot be opened or lacks a function.
    static const MosquittoLibrary* Load(std::string& strError);
};
