// How the main window configures its error-reporting client: the DSN, the
// event filter, the transaction sampler and the logging integration.
#pragma once

#include "platform/errorreport/error_report.h"

#include <optional>

class ClientConfig;

namespace app {

// The client configuration of the signed-in user ("client_config"), if any.
std::optional<ClientConfig> storedClientConfig();

// The file server's download address: the IM service's https host + "/file/v2/download".
QString fileDownloadAddress();

// Drops about 99 of 100 file-cache download failures with status 404 or 419 on
// the file server's download address; every other event passes unchanged.
std::optional<platform::errorreport::Event> errorReportFilter(platform::errorreport::Event event,
                                                              double random);
// The transaction sample rate for the signed-in user.
double transactionSampleRate(const std::optional<ClientConfig>& config, const QString& userName);

platform::errorreport::Options errorReportOptions();
// Records at INFO and above become breadcrumbs, SEVERE and above events.
void installLogIntegration();

}  // namespace app
