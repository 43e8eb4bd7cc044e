#include "desktop/accessibility_bus.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace kw {

namespace {

// Where the bridge serves its objects, on its connection to the bus.
const char* const kConnectionName = "a11y";
const char* const kTreePath = "/org/a11y/atspi/accessible";
const char* const kProperties = "org.freedesktop.DBus.Properties";

// The property names of each interface that introspection lists.
QMap<QString, QStringList> PropertyNames(const QString& introspection) {
  QMap<QString, QStringList> names;
  QXmlStreamReader xml(QStringLiteral("<node>") + introspection + QStringLiteral("</node>"));
  QString interface;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("interface")) {
      interface = xml.attributes().value(QLatin1String("name")).toString();
      names[interface];
    } else if (xml.name() == QLatin1String("property") && !interface.isEmpty()) {
      names[interface] << xml.attributes().value(QLatin1String("name")).toString();
    }
  }
  return names;
}

class GuardedTree final : public QDBusVirtualObject {
 public:
  GuardedTree(QDBusVirtualObject* bridge, QObject* parent) : QDBusVirtualObject(parent), bridge_(bridge) {}

  QString introspect(const QString& path) const override {
    return bridge_ != nullptr ? bridge_->introspect(path) : QString();
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (bridge_ == nullptr) return false;
    if (message.interface() == QLatin1String(kProperties)) {
      const qsizetype arguments = message.arguments().size();
      if (message.member() == QLatin1String("GetAll")) return GetAll(message, connection);
      const qsizetype needed = message.member() == QLatin1String("Set") ? 3 : 2;
      if (arguments < needed) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                 QStringLiteral("missing arguments")));
        return true;
      }
    }
    return bridge_->handleMessage(message, connection);
  }

 private:
  // Every property of the interface named (all interfaces for ""), each read
  // with Get from the bridge. The calls go to this process's own name, which
  // the bus connection answers in place.
  bool GetAll(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.arguments().size() != 1 || message.arguments().front().metaType().id() != QMetaType::QString) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                               QStringLiteral("GetAll takes one interface name")));
      return true;
    }
    const QString wanted = message.arguments().front().toString();
    const QMap<QString, QStringList> names = PropertyNames(bridge_->introspect(message.path()));
    if (!wanted.isEmpty() && !names.contains(wanted)) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                               QStringLiteral("no interface ") + wanted));
      return true;
    }
    QVariantMap values;
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (!wanted.isEmpty() && it.key() != wanted) continue;
      for (const QString& property : it.value()) {
        QDBusMessage get = QDBusMessage::createMethodCall(connection.baseService(), message.path(),
                                                          QLatin1String(kProperties), QStringLiteral("Get"));
        get << it.key() << property;
        const QDBusMessage reply = connection.call(get, QDBus::Block, 1000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
        const QVariant value = reply.arguments().front();
        values.insert(property,
                      value.canConvert<QDBusVariant>() ? qvariant_cast<QDBusVariant>(value).variant() : value);
      }
    }
    connection.send(message.createReply(QVariant::fromValue(values)));
    return true;
  }

  QPointer<QDBusVirtualObject> bridge_;
};

// Puts the bridge's tree behind the guard, once.
void GuardTree() {
  QDBusConnection connection(QString::fromLatin1(kConnectionName));
  if (!connection.isConnected()) return;
  const QString path = QString::fromLatin1(kTreePath);
  auto* bridge = qobject_cast<QDBusVirtualObject*>(connection.objectRegisteredAt(path));
  if (bridge == nullptr || dynamic_cast<GuardedTree*>(bridge) != nullptr) return;
  auto* guard = new GuardedTree(bridge, bridge);
  connection.unregisterObject(path);
  if (!connection.registerVirtualObject(path, guard, QDBusConnection::SubPath)) {
    // Serve unguarded rather than not at all.
    delete guard;
    connection.registerVirtualObject(path, bridge, QDBusConnection::SubPath);
  }
}

// The bridge starts serving right after it turns accessibility on: the
// guard goes in with the next event, before any call from a client (those
// reach this thread as events too, and only after the bridge has told the
// bus that it serves).
class BridgeWatcher final : public QAccessible::ActivationObserver {
 public:
  void accessibilityActiveChanged(bool active) override {
    if (!active) return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &GuardTree, Qt::QueuedConnection);
  }
};

}  // namespace

void GuardAccessibilityBus() {
  if (QCoreApplication::instance() == nullptr) return;
  static BridgeWatcher watcher;
  static bool installed = false;
  if (!installed) {
    QAccessible::installActivationObserver(&watcher);
    installed = true;
  }
  if (QAccessible::isActive()) GuardTree();
}

}  // namespace kw
