// StatementResult: the columns, rows and status one statement brought back from the server.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

// The result of one statement, as the server described and sent it.
struct StatementResult {
    struct Column {
        QByteArray name;
        QByteArray orgName;
        QByteArray orgTable;
        int type = 0;             // enum_field_types
        unsigned flags = 0;       // NOT_NULL_FLAG, PRI_KEY_FLAG, ...
        unsigned long length = 0; // declared length in bytes of the link's character set
        unsigned charsetnr = 0;
    };
    using Value = std::optional<QByteArray>; // null or the value's text as the server sent it
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    std::uint64_t affectedRows = 0;
    std::uint64_t insertId = 0;
    unsigned warningCount = 0; // what the server reported with its reply
    // The server's status after the reply: a transaction is open, as one is after any statement
    // on a table while its autocommit is off.
    bool inTransaction = false;
};
