#pragma once

#include <QString>

namespace nimbrak::cloud {

// The service's rule for account names: 3 to 24 lower-case ASCII letters and digits.
// The name becomes part of the host name, so nothing else may pass.
bool isValidAccountName(const QString &name);
// Throws nimbrak::Error naming the rule unless isValidAccountName(name).
void checkAccountName(const QString &name);

// Where a storage account lives and how to sign for it. Built from the
// ecosystem's connection string, so one code path reaches Azure and Azurite.
struct StorageAccount {
    QString accountName;
    QString accountKey;     // Base64 text of the shared key; never logged
    QString blobEndpoint;   // no trailing "/": https://acct.blob.core.windows.net or http://127.0.0.1:10000/devstoreaccount1
    QString tableEndpoint;  // likewise for the table service
    QString caFile;         // extra trusted CA bundle; empty = the system's trust only
    // Connect and stall limit of every request to this account (no byte moved for
    // that long ends a transfer); never a cap on a transfer that keeps moving.
    int timeoutSeconds = 30;

    bool isConfigured() const { return !accountName.isEmpty() && !accountKey.isEmpty(); }

    // Default endpoints of an account in the public cloud; https unless useHttps is false.
    static StorageAccount forAccount(const QString &name, const QString &key, bool useHttps = true,
                                     const QString &endpointSuffix = QStringLiteral("core.windows.net"));

    // DefaultEndpointsProtocol, AccountName, AccountKey, EndpointSuffix, BlobEndpoint,
    // TableEndpoint, UseDevelopmentStorage=true (with DevelopmentStorageProxyUri).
    // Throws nimbrak::Error with a Polish message (never quoting the key) when the
    // string is malformed, the account name breaks the service's rule, an endpoint
    // is not a plain http(s) address, or the key is not Base64 of 64 bytes.
    static StorageAccount fromConnectionString(const QString &connectionString);
};

} // namespace nimbrak::cloud
