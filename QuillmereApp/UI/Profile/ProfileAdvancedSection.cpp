#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Profile/ProfileSections.hpp"
#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

namespace quillmere::ui {

using namespace profile_page;

namespace {

// An entry's Icon: a file path, else a theme name.
QIcon applicationIcon(const std::string& icon) {
    if (icon.empty()) return {};
    QString name = qs(icon);
    if (name.startsWith('/')) return QIcon(name);
    return QIcon::fromTheme(name);
}

QWidget* applicationPane(const QString& title, const QString& emptyText,
                         const std::vector<profile_page::ProfileApplicationRow>& rows,
                         const QString& symbol, const QString& label, std::function<void(const std::string&)> action) {
    auto* pane = new QWidget;
    auto* column = stack(pane, 8);
    auto* header = new QMText(title, qmFont(QMFont::captionStrong), QMColor::textSecondary);
    header->setObjectName("paneTitle");
    column->addWidget(header);
    auto* box = new QScrollArea;
    box->setObjectName("paneList");
    box->setMinimumHeight(220);
    box->setMaximumHeight(280);
    box->setWidgetResizable(true);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setStyleSheet(QString("QScrollArea#paneList{border:1px solid %1;border-radius:8px;background:%2;}")
                           .arg(qmColor(QMColor::border).name(QColor::HexArgb),
                                qmColor(QMColor::textPrimary, 0.03).name(QColor::HexArgb)));
    qmApplyThinScrollers(box);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* list = stack(inner, 0);
    if (rows.empty()) {
        auto* empty = captionText(emptyText);
        empty->setObjectName("paneEmpty");
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(90);
        list->addWidget(empty);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto bundleID = rows[i].bundleID;
        list->addWidget(new ProfileApplicationRow(rows[i], symbol, label, [action, bundleID] { action(bundleID); }));
        if (hasDividerAfter(rows, i)) list->addWidget(new QMDivider);
    }
    list->addStretch();
    box->setWidget(inner);
    column->addWidget(box);
    return pane;
}

} // namespace

ProfileApplicationRow::ProfileApplicationRow(const profile_page::ProfileApplicationRow& row, const QString& actionSymbol,
                                             const QString& actionLabel, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    setObjectName("app:" + qs(row.id));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    auto* icon = new QLabel;
    icon->setObjectName(row.icon.empty() ? "app.dashed" : "appIcon");
    icon->setFixedSize(28, 28);
    icon->setAlignment(Qt::AlignCenter);
    QIcon image = applicationIcon(row.icon);
    if (image.isNull()) {
        QPixmap symbol = qmSymbol("app.dashed").pixmap(20, 20);
        icon->setPixmap(symbol);
    } else {
        icon->setPixmap(image.pixmap(28, 28));
    }
    layout->addWidget(icon);
    auto* name = new QMText(qs(row.name), qmFont(14, kit::FontWeight::semibold), QMColor::textPrimary);
    name->setObjectName("appName");
    name->setElide(Qt::ElideRight);
    layout->addWidget(name, 1);
    layout->addSpacing(8);
    auto* button = new QToolButton;
    button->setObjectName("appAction");
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIcon(qmSymbol(actionSymbol));
    button->setAccessibleName(actionLabel);
    button->setToolTip(actionLabel);
    connect(button, &QAbstractButton::clicked, this, [action] { action(); });
    button_ = button;
    layout->addWidget(button);
}

ProfileAdvancedSection::ProfileAdvancedSection(std::shared_ptr<AppStore> store, quill::UUID profileID,
                                               std::function<SettingsSelection()> selection,
                                               std::function<void(SettingsSelection)> setSelection, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), profileID_(profileID), selection_(std::move(selection)),
      setSelection_(std::move(setSelection)), layout_(stack(this, 18)) {
    observation_ = std::make_unique<StoreObservation>(store_, [this] { rebuild(); });
    rebuild();
}

ProfileAdvancedSection::~ProfileAdvancedSection() = default;

void ProfileAdvancedSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) loadApplications();
}

void ProfileAdvancedSection::setApplications(std::vector<InstalledApplicationInfo> applications) {
    ++applicationsGeneration_;
    applyApplications(std::move(applications));
}

void ProfileAdvancedSection::applyApplications(std::vector<InstalledApplicationInfo> applications) {
    applications_ = std::move(applications);
    rebuild();
}

void ProfileAdvancedSection::loadApplications() {
    // The folder walk runs on the pool; the list is applied on the main thread while the section lives.
    std::weak_ptr<bool> alive = alive_;
    QPointer<ProfileAdvancedSection> self(this);
    const uint64_t generation = ++applicationsGeneration_;
    quill::spawn([alive, self, generation]() -> asio::awaitable<void> {
        auto applications = installedApplications();
        auto apply = [alive, self, generation, applications] {
            if (!alive.expired() && self && self->applicationsGeneration_ == generation) self->applyApplications(applications);
        };
        co_await quill::onMain(apply);
    });
}

void ProfileAdvancedSection::rebuild() {
    const auto& config = store_->config();
    const Profile* profile = findProfile(config, profileID_);
    // The card and its search field stay while the profile does; only the panes and the button follow changes.
    if (!card_ || hasProfile_ != (profile != nullptr)) buildCard(profile != nullptr);
    if (deleteButton_) deleteButton_->setEnabled(canDeleteProfile(config));
    if (!profile || !panes_) return;
    clearLayout(panes_);
    auto store = store_;
    auto id = profileID_;
    auto candidates = availableApplications(applications_, config, *profile, searchText_.toStdString());
    auto* left = applicationPane("Available apps", "No apps available", availableRows(candidates, *profile), "plus",
                                 "Use this profile for app",
                                 [store, id](const std::string& b) { store->addAppBundleID(b, id); });
    left->setObjectName("availablePane");
    auto* right = applicationPane(qs(assignedPaneTitle(*profile)), "No apps selected",
                                  assignedApplications(applications_, *profile), "minus",
                                  "Stop using this profile for app",
                                  [store, id](const std::string& b) { store->removeAppBundleID(b, id); });
    right->setObjectName("assignedPane");
    panes_->addWidget(left, 1);
    panes_->addWidget(right, 1);
}

void ProfileAdvancedSection::buildCard(bool hasProfile) {
    clearLayout(layout_);
    panes_ = nullptr;
    hasProfile_ = hasProfile;
    auto* content = new QWidget;
    auto* column = stack(content, 12);
    if (hasProfile) {
        column->addWidget(new SettingsCompactRow(
            "Use this profile for selected apps",
            "When recording starts from one of these apps, Quillmere switches to this profile automatically.",
            QString("app.badge"), false, nullptr));
        auto* search = new QMTextField(QMButtonSize::regular, "Search apps");
        search->setObjectName("appSearch");
        search->setMaximumWidth(360);
        search->lineEdit()->setText(searchText_);
        connect(search->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
            searchText_ = text;
            rebuild();
        });
        column->addWidget(search);
        auto* panes = new QWidget;
        panes_ = new QHBoxLayout(panes);
        panes_->setContentsMargins(0, 0, 0, 0);
        panes_->setSpacing(14);
        panes_->setAlignment(Qt::AlignTop);
        column->addWidget(panes);
        column->addWidget(new QMDivider);
    }
    auto* remove = new SettingsButton(kit::SettingsButtonVariant::destructive, kit::SettingsButtonSize::big, "Delete Profile");
    remove->setObjectName("deleteProfile");
    remove->setSymbol("trash.fill");
    remove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(remove, &QAbstractButton::clicked, this, [this] { confirmDelete(); });
    deleteButton_ = remove;
    column->addWidget(new SettingsCompactRow("Delete profile",
                                             "Remove this profile and its settings. At least one profile must remain.",
                                             QString("trash"), false, remove));
    auto* card = new SettingsCard("Profile Automation",
                                  QString("Choose apps that should use this profile automatically, or remove the profile."),
                                  false, true, [content] { return content; });
    card->setObjectName("profileAutomationCard");
    card_ = card;
    layout_->addWidget(card);
}

void ProfileAdvancedSection::confirmDelete() {
    if (confirmation_) return;
    const Profile* profile = findProfile(store_->config(), profileID_);
    auto* box = new QMessageBox(this);
    box->setObjectName("deleteConfirmation");
    box->setWindowTitle(qs(deleteDialogTitle(profile)));
    box->setText(qs(deleteDialogTitle(profile)));
    box->setInformativeText("This profile and its settings will be removed.");
    auto* confirm = box->addButton("Delete Profile", QMessageBox::DestructiveRole);
    confirm->setObjectName("confirmDelete");
    auto* cancel = box->addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("cancelDelete");
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked != confirm) return;
        auto selection = selection_ ? selection_() : SettingsSelection::profile(profileID_);
        deleteProfile(*store_, selection, profileID_);
        if (setSelection_) setSelection_(selection);
    });
    box->open();
}

} // namespace quillmere::ui
