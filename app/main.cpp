// Program entry of the conference service: install, uninstall, or run in the foreground.
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/zynt_parlevo.h"
#include "conferences/recurrence_handler.h"
#include "front/frontend_files.h"
#include "front/http_bridge.h"
#include "front/soap_web_module.h"
#include "logging/lg_auto.h"
#include "notifications/send_mail_module.h"
#include "notifications/sms_reminder.h"
#include "platform/db.h"
#include "platform/registry.h"
#include "platform/service_app.h"
#include "service/check_registry.h"
#include "service/database.h"
#include "service/helpers.h"
#include "service/schema.h"
#include "webservice/language_files.h"

namespace parlevo {
namespace {

// The SMS reminder thread as the service owns it: freeing it stops and joins the thread.
struct TSMSReminderWorker : IServiceWorker {
  TSMSReminder reminder;
};

TZyntParlevoParts ServiceParts() {
  TZyntParlevoParts parts;
  parts.make_http_server = [] {
    auto bridge = std::make_unique<TIdHTTPWebBrokerBridge>();
    bridge->RegisterWebModuleClass(SOAPWebModuleClass());
    bridge->SetOnCommandGet(HTTPServerCommandGet);
    return bridge;
  };
  parts.update_db = [] {
    const std::string connect_str = GetConnectionString();
    if (connect_str.empty()) {
      ReportStartFailure("no database file: \"InstallPath\" is missing or empty in " +
                         RegistryFilePath().string());
      UpdateDB(connect_str);  // which logs what follows from it
      return;
    }
    const std::string path = db::DataSourceOf(connect_str);
    TellOperator(DatabaseFileNote(path, ExeFolder()));
    std::string failure;
    UpdateDB(connect_str, {}, {}, &failure);
    if (failure.empty()) {
      // A file whose header and schema read well may still be damaged further in.
      if (const std::string damage = db::DamageOfDatabaseFile(path); !damage.empty()) {
        failure = "the database file " + path + " is damaged: " + damage;
      }
    }
    if (!failure.empty()) ReportStartFailure(failure);
  };
  parts.check_templates = [] {
    TRegistry registry;
    registry.OpenKey(kParlevoRegistryKey, true);
    const std::string language = registry.ReadString("Language");
    if (!LanguageFilePath(ExeFolder(), language)) {
      ReportStartFailure("no language file of the language \"" + language +
                         "\" (\"Language\") in " + ExeFolder() +
                         "Templates: its mails and texts cannot be made");
    }
  };
  parts.make_sms_reminder = [] { return std::make_unique<TSMSReminderWorker>(); };
  parts.make_recurrence_handler = [] { return std::make_unique<TRecurrenceHandler>(); };
  parts.sms_reminder_period = []() -> std::chrono::steady_clock::duration {
    TRegistry registry;
    registry.OpenKey(kParlevoRegistryKey, true);
    return std::chrono::seconds(ReminderWaitSeconds(registry.ReadInteger("ReminderInterval")));
  };
  parts.interrupt_outgoing = [] {
    if (auto module = EMailDataModule()) module->CancelSends();
    // Request threads blocked on a stalled log viewer (synchronous outputs) give up within the
    // stop grace, all at once, so that the front's stop can join them.
    logging::GlobalLogCenter().LimitWaits(std::chrono::steady_clock::now() +
                                          logging::TLogCenter::kStopGrace);
    db::SetLockWaitsInterrupted(true);
  };
  return parts;
}

}  // namespace
}  // namespace parlevo

int main(int argc, char** argv) {
  using namespace parlevo;
  // Blocks of a MiB and more (bodies, large answers) are mapped on their own and given back to
  // the system when freed: the HTTP front bounds the memory it holds, and the resident memory
  // follows that bound instead of keeping each freed peak in the allocator's arenas (40 unread
  // 10 MB answers, one after another: 559 MiB resident with the allocator's default, 269 MiB so).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // What the program writes holds member data (debug log, database, log files): none of it is for
  // other users, whatever umask the caller left.
  ::umask(::umask(0) | S_IRWXO);
  return ServiceMain(argc, argv, [](const TServiceOptions& options) {
    SetExeFolder(options.home.string());
    SetRegistryFilePath(ResolveRegistryFilePath(options.registry_file, options.home));
    auto service = std::make_unique<TZyntParlevo>(ServiceParts());
    CreateEMailDataModule();
    return service;
  });
}
