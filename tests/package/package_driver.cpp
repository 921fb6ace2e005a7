// Drives the packaged program from inside, as a user would: a Qt generic plugin that Qt loads
// into Quellivo when QT_QPA_GENERIC_PLUGINS names it, so the program under test is the
// packaged binary itself, unchanged. It converts one file on each tab through the real
// dialogs and writes what the window showed into a report, one line per event:
//   QUELLIVO_DRIVE_ENCODE  a video for the DivX Encoder tab (velquin1.dll converts it)
//   QUELLIVO_DRIVE_DECODE  a DivX video for the DivX Decoder tab, MP4 (velquin2.dll converts it)
//   QUELLIVO_DRIVE_OUT     the output folder answered in the folder dialog
//   QUELLIVO_DRIVE_REPORT  the report: "program PATH", then per tab "encoder message TEXT"
//                          and "encoder output PATH" (decoder likewise), then "done"
//   QUELLIVO_DRIVE_TEXTS   when set, converts nothing: the report holds "program PATH", a line
//                          "texts ..." with texts of the window and of Qt (QueueTexts), "done"
// Anything unexpected is written as "unexpected ..." and the program exits with status 3.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

class TPackageDriver : public QObject {
public:
  TPackageDriver() : FReport(qEnvironmentVariable("QUELLIVO_DRIVE_REPORT")) {
    FReport.open(QIODevice::WriteOnly | QIODevice::Truncate);
    const QString out = qEnvironmentVariable("QUELLIVO_DRIVE_OUT");
    if (qEnvironmentVariableIsSet("QUELLIVO_DRIVE_TEXTS")) {
      QueueTexts();
    } else {
      Queue("encoder", 0, "DivX", qEnvironmentVariable("QUELLIVO_DRIVE_ENCODE"), out, QString());
      Queue("decoder", 1, "Video", qEnvironmentVariable("QUELLIVO_DRIVE_DECODE"), out, QStringLiteral("MEPG4 (MP4)"));
    }
    Step(QStringLiteral("close the window"), [this] {
      Write("done");
      FWindow->close();
      return true;
    });
    // Polled rather than event-driven: the dialogs run nested event loops, and a poll needs
    // no hook into the program.
    connect(&FTimer, &QTimer::timeout, this, &TPackageDriver::Tick);
    FTimer.start(50);
  }

private:
  void Write(const QString& line) {
    FReport.write(line.toUtf8() + '\n');
    FReport.flush();
  }

  void Fail(const QString& what) {
    Write("unexpected " + what);
    FTimer.stop();
    QCoreApplication::exit(3);
  }

  template <class TWidget>
  TWidget* Find(const QString& name) {
    auto* widget = FWindow->findChild<TWidget*>(name);
    if (!widget) Fail("no " + name);
    return widget;
  }

  // A click that opens a modal dialog must not run inside this timer's tick.
  void ClickLater(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
  }

  // The step waits for a modal widget of the given kind; any other modal one is a failure.
  template <class TDialog>
  TDialog* Modal(const char* expected) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return nullptr;
    if (auto* dialog = qobject_cast<TDialog*>(modal)) return dialog;
    auto* box = qobject_cast<QMessageBox*>(modal);
    Fail(QStringLiteral("%1 instead of %2").arg(box ? "message \"" + box->text() + "\"" : modal->metaObject()->className(),
                                                 QString::fromLatin1(expected)));
    return nullptr;
  }

  // Types the path into the dialog's name field and presses its OK, as a user would.
  bool Answer(QFileDialog* dialog, const QString& path) {
    auto* nameField = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!nameField) {
      Fail("no name field in the file dialog");
      return false;
    }
    nameField->setText(path);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, public through QDialog
    return true;
  }

  void Queue(const QString& tab, int tabIndex, const QString& prefix, const QString& source,
             const QString& out, const QString& format) {
    Step(tab + ": press Add", [=, this] {
      auto* pages = Find<QTabWidget>("PageControl");
      auto* add = Find<QAbstractButton>(prefix + "AddButton");
      if (!pages || !add) return false;
      pages->setCurrentIndex(tabIndex);
      if (!format.isEmpty()) {
        QRadioButton* chosen = nullptr;
        for (QRadioButton* item : FWindow->findChildren<QRadioButton*>())
          if (item->text() == format) chosen = item;
        if (!chosen) {
          Fail("no format item " + format);
          return false;
        }
        chosen->click();
      }
      ClickLater(add);
      return true;
    });
    Step(tab + ": answer the open dialog", [=, this] {
      auto* dialog = Modal<QFileDialog>("the open dialog");
      if (!dialog) return false;
      return Answer(dialog, source);
    });
    Step(tab + ": press Convert", [=, this] {
      if (QApplication::activeModalWidget()) return false;
      auto* list = Find<QAbstractItemView>(prefix + "ListView");
      auto* convert = Find<QAbstractButton>(prefix + "ConvertButton");
      if (!list || !convert) return false;
      if (list->model()->rowCount() != 1) {
        Fail(tab + " list does not hold the one source");
        return false;
      }
      ClickLater(convert);
      return true;
    });
    Step(tab + ": answer the folder dialog", [=, this] {
      auto* dialog = Modal<QFileDialog>("the folder dialog");
      if (!dialog) return false;
      return Answer(dialog, out);
    });
    // The run ends with a message box, success or not.
    Step(tab + ": wait for the message that ends the run", [=, this] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) {
        if (modal && !qobject_cast<QFileDialog*>(modal)) Fail(QStringLiteral("%1 during the run").arg(modal->metaObject()->className()));
        return false;
      }
      Write(tab + " message " + box->text());
      if (auto* list = Find<QAbstractItemView>(prefix + "ListView"))
        Write(tab + " output " + list->model()->index(0, 1).data().toString());
      box->accept();
      return true;
    });
  }

  // The window's language as it came up: "texts TAB | BUTTON | QT'S TEXT", the encoder tab's
  // title, its Convert button's and Qt's own "Look in:" of the file dialogs.
  void QueueTexts() {
    Step("report the window's texts", [this] {
      auto* pages = Find<QTabWidget>("PageControl");
      auto* convert = Find<QAbstractButton>("DivXConvertButton");
      if (!pages || !convert) return false;
      Write("texts " + pages->tabText(0) + " | " + convert->text() + " | " +
            QCoreApplication::translate("QFileDialog", "Look in:"));
      return true;
    });
  }

  void Step(const QString& what, std::function<bool()> run) { FSteps.push_back({what, std::move(run)}); }

  void Tick() {
    if (!FWindow) {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "DivXForm" && widget->isVisible()) FWindow = widget;
      if (!FWindow) return;
      Write("program " + QCoreApplication::applicationFilePath());
    }
    // One step a tick: what a step set off (a dialog closing, a row added) happens between ticks.
    if (FNext == FSteps.size()) return;
    // Said on standard error, so a run that hangs shows where.
    if (FNext != FAnnounced) std::fprintf(stderr, "driver: %s\n", qPrintable(FSteps[FNext].What));
    FAnnounced = FNext;
    if (FSteps[FNext].Run()) ++FNext;
    if (FNext == FSteps.size()) FTimer.stop();
  }

  QFile FReport;
  QTimer FTimer;
  QWidget* FWindow = nullptr;
  struct TStep {
    QString What;
    std::function<bool()> Run;
  };
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  size_t FAnnounced = SIZE_MAX;
};

class TPackageDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "package_driver.json")

public:
  QObject* create(const QString&, const QString&) override { return new TPackageDriver; }
};

}  // namespace

#include "package_driver.moc"
