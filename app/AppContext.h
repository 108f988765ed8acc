#pragma once

#include "CloudClientAzure.h"
#include "InstallSettings.h"
#include "SetupDialog.h"
#include "StorageAccount.h"

#include <QString>

#include <functional>

class TForm1;

namespace nimbrak::platform {
class IDialogs;
class ISound;
class IFileOpener;
class IProcessLauncher;
class ITransferProgress;
} // namespace nimbrak::platform

// What the main window receives from the program entry: where the program
// lives, the installation's settings, and the ways to reach a person and the
// desktop (replaced by scripted stand-ins in tests).
struct AppContext {
    QString programDir; // the executable's folder, ending in "/"
    // What the desktop shortcut starts; empty: the program file in programDir.
    QString programFile;
    nimbrak::config::InstallSettings settings;
    nimbrak::cloud::StorageAccount account; // the one the data module was given
    nimbrak::platform::IDialogs *dialogs = nullptr;
    nimbrak::platform::ISound *sound = nullptr;
    nimbrak::platform::IFileOpener *fileOpener = nullptr;
    nimbrak::platform::IProcessLauncher *processLauncher = nullptr;
    // The window a long upload or fetch shows; none: the transfer runs unseen.
    nimbrak::platform::ITransferProgress *transferProgress = nullptr;
    // Exports larger than this go up as blocks.
    qint64 blockUploadThreshold = TAzureClient::kDefaultBlockUploadThreshold;
    // Shows the correction dialog modally and gives its result; empty: exec().
    std::function<int(TForm1 &)> runCorrectionDialog;
    // How the storage setup's windows are shown; empty: exec().
    nimbrak::setup::SetupRunners setupRunners;
    // The first table the setup made before the login: it becomes current after it.
    QString setupTable;
};
