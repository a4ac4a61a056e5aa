#pragma once

#include <mysql.h>

#include <cstddef>

// Exported by MariaDB Connector/C since 3.0, but declared in none of the headers it installs:
// registers a function that is shown every read and write of every link, after TLS (buffer and
// length as ssize_t's bits: a failed read is passed as a length of -1).
extern "C" int ma_pvio_register_callback(my_bool register_callback,
                                         void (*callback_function)(int mode, MYSQL* mysql,
                                                                   const unsigned char* buffer,
                                                                   std::size_t length));

// The functions of MariaDB Connector/C the connection uses; the one its headers do not declare
// last, so that another library is told apart by a function every client library has.
#define QUORVANTA_CLIENT_FUNCTIONS(X)                                                              \
    X(mysql_affected_rows)                                                                         \
    X(mysql_client_find_plugin)                                                                    \
    X(mysql_client_register_plugin)                                                                \
    X(mysql_close)                                                                                 \
    X(mysql_errno)                                                                                 \
    X(mysql_error)                                                                                 \
    X(mysql_fetch_fields)                                                                          \
    X(mysql_fetch_lengths)                                                                         \
    X(mysql_fetch_row)                                                                             \
    X(mysql_fetch_row_cont)                                                                        \
    X(mysql_fetch_row_start)                                                                       \
    X(mysql_field_count)                                                                           \
    X(mysql_free_result)                                                                           \
    X(mysql_get_character_set_info)                                                                \
    X(mysql_get_optionv)                                                                           \
    X(mysql_get_server_version)                                                                    \
    X(mysql_get_socket)                                                                            \
    X(mysql_get_ssl_cipher)                                                                        \
    X(mysql_init)                                                                                  \
    X(mysql_insert_id)                                                                             \
    X(mysql_next_result)                                                                           \
    X(mysql_next_result_cont)                                                                      \
    X(mysql_next_result_start)                                                                     \
    X(mysql_num_fields)                                                                            \
    X(mysql_options)                                                                               \
    X(mysql_real_connect_cont)                                                                     \
    X(mysql_real_connect_start)                                                                    \
    X(mysql_real_escape_string)                                                                    \
    X(mysql_real_query)                                                                            \
    X(mysql_real_query_cont)                                                                       \
    X(mysql_real_query_start)                                                                      \
    X(mysql_read_query_result)                                                                     \
    X(mysql_read_query_result_cont)                                                                \
    X(mysql_read_query_result_start)                                                               \
    X(mysql_server_init)                                                                           \
    X(mysql_send_query_cont)                                                                       \
    X(mysql_send_query_start)                                                                      \
    X(mysql_sqlstate)                                                                              \
    X(mysql_ssl_set)                                                                               \
    X(mysql_store_result)                                                                          \
    X(mysql_store_result_cont)                                                                     \
    X(mysql_store_result_start)                                                                    \
    X(mysql_thread_id)                                                                             \
    X(mysql_use_result)                                                                            \
    X(mysql_warning_count)                                                                         \
    X(ma_pvio_register_callback)
