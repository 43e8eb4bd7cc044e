#pragma once
// One window per desktop session, over the session bus: the window that owns
// the name example.kestrane.wipe answers org.freedesktop.Application at
// /example/kestrane/wipe (Open with file: URIs, Activate raising it); a later
// start hands its files to it instead of opening a window of its own.

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <string>
#include <vector>

#include "desktop/hand_in.h"

namespace kw {

inline constexpr const char* kBusName = "example.kestrane.wipe";
inline constexpr const char* kBusPath = "/example/kestrane/wipe";
inline constexpr const char* kBusInterface = "org.freedesktop.Application";

class ApplicationBus final : public QObject, public HandIn {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  // Connects to the session bus when one can be reached (the address in
  // DBUS_SESSION_BUS_ADDRESS, or the user's bus socket in XDG_RUNTIME_DIR);
  // never starts one. Needs the QApplication.
  ApplicationBus();
  ~ApplicationBus() override;

  bool Connected() const;
  // Serves the interface and asks for the name; false when another process
  // owns it, or without a bus.
  bool Claim();
  bool Owner() const { return owner_; }

  enum class HandOver { kDelivered, kNoOwner };
  // Hands uris to the process that owns the name (Activate when there are
  // none) and waits for its answer.
  HandOver HandTo(const std::vector<std::string>& uris);

  void Serve(OpenHandler open, ActivateHandler activate) override;

 public slots:
  // org.freedesktop.Application, as the bus calls it.
  void Activate(const QVariantMap& platform_data);
  void Open(const QStringList& uris, const QVariantMap& platform_data);
  void ActivateAction(const QString& action_name, const QVariantList& parameter, const QVariantMap& platform_data);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  bool owner_ = false;
  OpenHandler open_;
  ActivateHandler activate_;
  // Hand-overs that came before Serve, in order; an empty list is an Activate.
  std::vector<std::vector<std::string>> early_;
};

}  // namespace kw
