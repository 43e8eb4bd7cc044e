#include "desktop/application_bus.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>
#include <cstdlib>

namespace kw {

namespace {

const char* const kConnectionName = "kestrane-application";
// A window that dispatches its events answers at once, also during a command;
// one that does not within this time is taken for none.
constexpr int kHandOverTimeoutMs = 10000;

// The session bus's address, when there is one to reach; empty otherwise. A
// bus is never started for the program (no autolaunch).
QString SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return QString::fromLocal8Bit(address);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      return QStringLiteral("unix:path=") + QString::fromStdString(socket);
  }
  return {};
}

std::vector<std::string> ToStrings(const QStringList& list) {
  std::vector<std::string> strings;
  strings.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& item : list) strings.push_back(item.toStdString());
  return strings;
}

}  // namespace

struct ApplicationBus::Connection {
  QDBusConnection bus{QString()};
};

ApplicationBus::ApplicationBus() : connection_(std::make_unique<Connection>()) {
  const QString address = SessionBusAddress();
  if (!address.isEmpty())
    connection_->bus = QDBusConnection::connectToBus(address, QString::fromLatin1(kConnectionName));
}

ApplicationBus::~ApplicationBus() {
  if (!Connected()) return;
  if (owner_) {
    connection_->bus.unregisterObject(QString::fromLatin1(kBusPath));
    connection_->bus.interface()->unregisterService(QString::fromLatin1(kBusName));
  }
  connection_->bus = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
}

bool ApplicationBus::Connected() const { return connection_->bus.isConnected(); }

bool ApplicationBus::Claim() {
  if (owner_) return true;
  if (!Connected()) return false;
  QDBusConnection& bus = connection_->bus;
  // The object first: a call that comes the moment the name is ours finds it.
  if (!bus.registerObject(QString::fromLatin1(kBusPath), this, QDBusConnection::ExportAllSlots)) return false;
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(QString::fromLatin1(kBusName), QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  owner_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
  if (!owner_) bus.unregisterObject(QString::fromLatin1(kBusPath));
  return owner_;
}

ApplicationBus::HandOver ApplicationBus::HandTo(const std::vector<std::string>& uris) {
  if (!Connected()) return HandOver::kNoOwner;
  QDBusMessage call;
  if (uris.empty()) {
    call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
                                          QString::fromLatin1(kBusInterface), QStringLiteral("Activate"));
    call << QVariantMap();
  } else {
    QStringList list;
    for (const std::string& uri : uris) list << QString::fromStdString(uri);
    call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName), QString::fromLatin1(kBusPath),
                                          QString::fromLatin1(kBusInterface), QStringLiteral("Open"));
    call << list << QVariantMap();
  }
  // Only a window that is there: the bus starts no program for the name.
  call.setAutoStartService(false);
  const QDBusMessage reply = connection_->bus.call(call, QDBus::Block, kHandOverTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage ? HandOver::kDelivered : HandOver::kNoOwner;
}

void ApplicationBus::Serve(OpenHandler open, ActivateHandler activate) {
  open_ = std::move(open);
  activate_ = std::move(activate);
  std::vector<std::vector<std::string>> early;
  early.swap(early_);
  for (const auto& uris : early) {
    if (uris.empty()) {
      if (activate_) activate_();
    } else if (open_) {
      open_(uris);
    }
  }
}

// The answer goes back as soon as the slot returns; the window takes the
// files with its next event, so that a message box it shows about them does
// not keep the caller waiting. Queued calls run in the order they came.
void ApplicationBus::Activate(const QVariantMap&) {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (activate_) activate_();
        else early_.emplace_back();
      },
      Qt::QueuedConnection);
}

void ApplicationBus::Open(const QStringList& uris, const QVariantMap&) {
  if (uris.isEmpty()) return Activate({});
  QMetaObject::invokeMethod(
      this,
      [this, list = ToStrings(uris)] {
        if (open_) open_(list);
        else early_.push_back(list);
      },
      Qt::QueuedConnection);
}

// The program has no actions of its own.
void ApplicationBus::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

}  // namespace kw
