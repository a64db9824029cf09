#pragma once
// Fetches the CRS encoding dictionary from the filekey server and applies it to the CRS
// table. This is the configurator's ReadCRSEncoding; it lives here because it drives the
// HTTPS client, which sits a layer above the configuration.
class TConfigurationData;
class TEnvironment;
class TLogData;
class TMismatchReports;

// True when the table was updated. Every failure gives False with its log lines and
// leaves the table as it was. The log data must be given (the HTTPS client needs it).
// The request goes only to the server whose certificate is stored. With none stored and
// the certificate check off, the server met is trusted on first use: its certificate is
// stored into the configuration's known certificate, for the caller to save; so is the
// SHA-256 fingerprint of a stored certificate that lacked it. Runs on the thread that
// owns the configuration, while no worker reads it. reports (may be null) keeps a
// refused certificate from being logged again until it changes.
bool ReadCRSEncoding(const TEnvironment& environment, TConfigurationData& configurationData, TLogData* logData,
                     TMismatchReports* reports = nullptr);
