#pragma once

// The functions of OpenSSL's libcrypto that encrypt a password to a server's RSA public key.
// The library is opened only when a key file is given, like the client library on connecting.
#define QUORVANTA_KEY_FUNCTIONS(X)                                                                 \
    X(BIO_free)                                                                                    \
    X(BIO_new_mem_buf)                                                                             \
    X(BN_free)                                                                                     \
    X(BN_get_word)                                                                                 \
    X(BN_is_odd)                                                                                   \
    X(EVP_PKEY_CTX_free)                                                                           \
    X(EVP_PKEY_CTX_new)                                                                            \
    X(EVP_PKEY_CTX_set_rsa_padding)                                                                \
    X(EVP_PKEY_encrypt)                                                                            \
    X(EVP_PKEY_encrypt_init)                                                                       \
    X(EVP_PKEY_free)                                                                               \
    X(EVP_PKEY_get_base_id)                                                                        \
    X(EVP_PKEY_get_bits)                                                                           \
    X(EVP_PKEY_get_bn_param)                                                                       \
    X(OPENSSL_cleanse)                                                                             \
    X(PEM_read_bio_PUBKEY)
