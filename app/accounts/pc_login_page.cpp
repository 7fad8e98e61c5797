/*
 * Builds the sign-in screen as a centred white card inside a scroll area and passes every user
 * action to a PcLoginController. Button clicks and backend auth events start controller
 * coroutines, and each is wrapped by _runFlow. _runFlow opens the uploader through TavloNavigator
 * when a result arrives and shows a toast when an exception is thrown. The controller's
 * busyChanged signal disables the inputs and shows the spinner while a flow runs. The four user
 * actions return at once if the controller is already busy, and m_navigated lets the page open the
 * uploader at most once.
 */
#include "accounts/pc_login_page.h"

#include "accounts/pc_login_controller.h"
#include "accounts/pc_login_field.h"
#include "accounts/tavlo_navigator.h"
#include "backend/backend_client.h"
#include "core/pc_app_services.h"
#include "core/pc_error.h"
#include "ui/tavlo_spinner.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QValidator>
#include <QVBoxLayout>

#include <type_traits>

namespace {

// A toast stays on screen for 3000 ms, and the card is never wider than 520 pixels.
constexpr int kToastMs = 3000;
constexpr int kCardMaxWidth = 520;

// Invite codes are capitals; letters typed in lower case become capitals as they are typed.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Every input is accepted once it is upper-cased, so this validator only changes letter case
    // and never rejects or holds back text.
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

QColor navy()
{
    return QColor::fromRgba(TavloTheme::kSeedColor);
}

// Aborts the process through qFatal when the backend, the vault or the settings pointer is unset.
// The worker URL is not checked.
PcAppServices &requiredServices()
{
    PcAppServices &services = PcAppServices::current();
    if (!services.backend || !services.vault || !services.settings)
        qFatal("PcLoginPage: the app services are not set up");
    return services;
}

enum class Glyph { Ticket, Person, Mail, Lock, Google };

// The pixmap is 40×40 device pixels at ratio 2, so drawing happens on a 20×20 logical grid, and
// `size` is that logical side.
QIcon glyphIcon(Glyph glyph)
{
    const qreal size = 20;
    QPixmap pixmap(QSize(40, 40));
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x5B, 0x64, 0x78), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Ticket: {
        painter.drawRoundedRect(QRectF(2.5, 5.5, 15, 9), 2, 2);
        painter.setPen(QPen(pen.color(), 1.4, Qt::DotLine));
        painter.drawLine(QPointF(7.5, 6.5), QPointF(7.5, 13.5));
        break;
    }
    case Glyph::Person:
        painter.drawEllipse(QPointF(size / 2, 7), 3.5, 3.5);
        // Qt arc angles are counted in 1/16 of a degree, so 0 to 180*16 draws the upper half of
        // the ellipse, starting at 3 o'clock and turning counter-clockwise.
        painter.drawArc(QRectF(4, 12, 12, 10), 0, 180 * 16);
        break;
    case Glyph::Mail:
        painter.drawRoundedRect(QRectF(2.5, 4.5, 15, 11), 2, 2);
        painter.drawPolyline(QPolygonF({QPointF(3, 5.5), QPointF(10, 11), QPointF(17, 5.5)}));
        break;
    case Glyph::Lock:
        painter.drawRoundedRect(QRectF(4.5, 9, 11, 8.5), 2, 2);
        // The same half-circle arc, drawn above the body, forms the lock's shackle.
        painter.drawArc(QRectF(6.5, 3, 7, 10), 0, 180 * 16);
        break;
    case Glyph::Google: {
        QFont font = TavloTheme::baseFont();
        font.setBold(true);
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(QColor(0x42, 0x85, 0xF4));
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("G"));
        break;
    }
    }
    return QIcon(pixmap);
}

// The navy tile with a white cloud and an upward arrow cut into it.
QPixmap cloudUploadTile()
{
    const int side = 64;
    // 128×128 device pixels at ratio 2 give a 64×64 logical tile, which matches the label's fixed
    // size in _buildUi.
    QPixmap pixmap(QSize(side * 2, side * 2));
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(navy());
    painter.drawRoundedRect(QRectF(0, 0, side, side), 18, 18);
    QPainterPath cloud;
    cloud.setFillRule(Qt::WindingFill); // the overlapping lobes make one solid shape
    cloud.addEllipse(QPointF(22, 37), 9, 9);
    cloud.addEllipse(QPointF(32, 29), 12, 12);
    cloud.addEllipse(QPointF(42, 36), 9, 9);
    // A corner radius of half the height (5.75 of 11.5) gives the flat cloud base fully rounded
    // ends.
    cloud.addRoundedRect(QRectF(14, 34, 37, 11.5), 5.75, 5.75);
    painter.setBrush(Qt::white);
    painter.drawPath(cloud);
    // The arrow is stroked in the tile's own navy on top of the white cloud. `x` is the tile's
    // centre, 32.
    painter.setPen(QPen(navy(), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal x = side / 2.0;
    painter.drawLine(QPointF(x, 41), QPointF(x, 27));
    painter.drawPolyline(QPolygonF({QPointF(x - 5, 32), QPointF(x, 27), QPointF(x + 5, 32)}));
    return pixmap;
}

// Builds a link-style flat button in navy that is underlined on hover. The caller's parent owns
// it.
QPushButton *textButton(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                         " padding: 6px 8px; font-weight: 600; }"
                                         "QPushButton:hover { text-decoration: underline; }"
                                         "QPushButton:disabled { color: #A0A0A0; }")
                              .arg(navy().name()));
    return button;
}

} // namespace

// Each of the three requiredServices() calls repeats the check, and the first one that fails ends
// the process.
PcLoginPage::PcLoginPage(bool addAccountMode, QWidget *parent)
    : PcLoginPage(*requiredServices().backend, *requiredServices().vault, *requiredServices().settings,
                  addAccountMode, parent)
{}

PcLoginPage::PcLoginPage(BackendClient &client, PcAccountVault &vault, PcSettingsStore &settings,
                         bool addAccountMode, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_addAccountMode(addAccountMode)
    , m_controller(new PcLoginController(client, vault, settings, addAccountMode, this))
    , m_openBrowser([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("pcLoginPage"));
    // The UI must exist before the connections below, which use m_inviteField and the buttons.
    _buildUi();
    connect(m_controller, &PcLoginController::busyChanged, this, &PcLoginPage::_applyBusy);
    connect(m_controller, &PcLoginController::toast, this, &PcLoginPage::_toast);
    // Each edit of the invite code, already upper-cased by the validator, goes straight to the
    // controller.
    connect(m_inviteField, &QLineEdit::textChanged, m_controller, &PcLoginController::setInviteCode);
    // The page starts idle: every control is enabled and the spinner is hidden.
    _applyBusy(false);

    // The connection ends with the page.
    m_client.auth().onAuthStateChange(this,
                                      [this](BackendAuthEvent event, const std::optional<BackendSession> &session) {
                                          _onAuthEvent(event, session);
                                      });
}

PcLoginPage::~PcLoginPage() = default;

bool PcLoginPage::busy() const
{
    return m_controller->busy();
}

void PcLoginPage::setGoogleLoopback(quint16 port, std::chrono::milliseconds timeout)
{
    // The values are read only when the next Google sign-in creates its listener, so a listener
    // that is already running keeps its own.
    m_googlePort = port;
    m_googleTimeout = timeout;
}

void PcLoginPage::setBrowserOpener(PcGoogleLoopbackListener::BrowserOpener opener)
{
    m_openBrowser = std::move(opener);
}

void PcLoginPage::_buildUi()
{
    // An auto-filled palette colour paints the page background behind the transparent scroll area.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor::fromRgba(TavloTheme::kPageBackground));
    setPalette(background);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("loginScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The second selector reaches the viewport and content widgets that the scroll area creates,
    // so the page colour shows through them.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The viewport has no parent until setWidget takes it over.
    auto *viewport = new QWidget;
    auto *centring = new QVBoxLayout(viewport);
    centring->setContentsMargins(24, 32, 24, 32);
    // Equal stretches above and below the row keep the card vertically centred whenever it is
    // shorter than the viewport.
    centring->addStretch(1);
    auto *row = new QHBoxLayout;
    centring->addLayout(row);
    centring->addStretch(1);
    scroll->setWidget(viewport);

    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("loginCard"));
    card->setMaximumWidth(kCardMaxWidth);
    card->setMinimumWidth(360);
    card->setStyleSheet(QStringLiteral("QFrame#loginCard { background: #FFFFFF; border-radius: 24px; }"));
    row->addStretch(1);
    // Stretch factors of 1:10:1 let the card take most of the row's width, within its 360 to 520
    // pixel limits.
    row->addWidget(card, 10);
    row->addStretch(1);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(32, 32, 32, 28);
    column->setSpacing(12);

    auto *tile = new QLabel;
    tile->setObjectName(QStringLiteral("loginLogo"));
    tile->setPixmap(cloudUploadTile());
    tile->setFixedSize(64, 64);
    column->addWidget(tile, 0, Qt::AlignLeft);

    auto *title = new QLabel(QStringLiteral("Ta:vlo PC Uploader"));
    title->setObjectName(QStringLiteral("loginTitle"));
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20pt; font-weight: 800;").arg(navy().name()));
    column->addWidget(title);
    auto *subtitle = new QLabel(QStringLiteral("모바일 앱 계정으로 로그인하면 같은 가족 공간에 업로드돼요."));
    subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: #5B6478; font-size: 10.5pt;"));
    column->addWidget(subtitle);
    column->addSpacing(8);

    m_inviteField = new PcLoginField(QStringLiteral("inviteCodeField"), QStringLiteral("초대코드가 있으면 입력"),
                                     glyphIcon(Glyph::Ticket));
    // The validator is parented to the field and is deleted with it.
    m_inviteField->setValidator(new UpperCaseValidator(m_inviteField));
    m_nameField = new PcLoginField(QStringLiteral("nameField"), QStringLiteral("이름"), glyphIcon(Glyph::Person));
    m_emailField = new PcLoginField(QStringLiteral("emailField"), QStringLiteral("이메일"), glyphIcon(Glyph::Mail));
    // The hints ask an input method for e-mail characters without automatic capitals.
    m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_passwordField =
        new PcLoginField(QStringLiteral("passwordField"), QStringLiteral("비밀번호"), glyphIcon(Glyph::Lock));
    // The hidden letters are drawn with the bullet that the field's style sheet sets.
    m_passwordField->setEchoMode(QLineEdit::Password);
    for (PcLoginField *field : {m_inviteField, m_nameField, m_emailField, m_passwordField})
        column->addWidget(field);
    column->addSpacing(4);

    m_googleButton = new QPushButton(glyphIcon(Glyph::Google), QStringLiteral("Google로 계속하기"));
    m_googleButton->setObjectName(QStringLiteral("googleButton"));
    m_googleButton->setMinimumHeight(46);
    m_googleButton->setCursor(Qt::PointingHandCursor);
    m_googleButton->setStyleSheet(QStringLiteral("QPushButton { background: #FFFFFF; color: %1; border: 1px solid #D9DCE3;"
                                                 " border-radius: 12px; font-weight: 700; }"
                                                 "QPushButton:hover { background: #F6F7F9; }"
                                                 "QPushButton:disabled { color: #A0A0A0; }")
                                      .arg(navy().name()));
    column->addWidget(m_googleButton);

    m_primaryButton = new QPushButton;
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    m_primaryButton->setMinimumHeight(48);
    m_primaryButton->setCursor(Qt::PointingHandCursor);
    m_primaryButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #FFFFFF; border: none;"
                                                  " border-radius: 12px; font-weight: 800; }"
                                                  "QPushButton:disabled { background: #8A93A6; }")
                                       .arg(navy().name()));
    column->addWidget(m_primaryButton);

    auto *links = new QHBoxLayout;
    // The caption starts empty; setSignUpMode at the end of _buildUi fills it in.
    m_modeSwitchButton = textButton(QStringLiteral("modeSwitchButton"), QString(), card);
    m_resetButton = textButton(QStringLiteral("resetPasswordButton"), QStringLiteral("비밀번호 찾기"), card);
    links->addWidget(m_modeSwitchButton);
    links->addStretch(1);
    links->addWidget(m_resetButton);
    column->addLayout(links);

    m_spinner = new TavloSpinner(card, 28);
    m_spinner->setObjectName(QStringLiteral("busySpinner"));
    m_spinner->setColor(navy());
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);

    auto *notice = new QLabel(QStringLiteral("회원가입과 가족 생성은 모바일 앱에서 먼저 진행해 주세요. "
                                             "이후 같은 계정으로 PC에 로그인하면 동일한 가족 공간이 연결됩니다."));
    notice->setObjectName(QStringLiteral("noticeLabel"));
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("QLabel { background: #F3F1EE; color: #5B6478; border-radius: 12px;"
                                         " padding: 12px 14px; font-size: 9.5pt; }"));
    column->addWidget(notice);

    // The returned task is dropped, and the coroutine carries on by itself after the slot returns.
    connect(m_googleButton, &QPushButton::clicked, this, [this] { _signInGoogle(); });
    connect(m_primaryButton, &QPushButton::clicked, this, [this] {
        // The mode is read at click time, so one button serves both sign-in and sign-up.
        if (m_signUpMode)
            _signUpEmail();
        else
            _signInEmail();
    });
    connect(m_modeSwitchButton, &QPushButton::clicked, this, [this] { setSignUpMode(!m_signUpMode); });
    connect(m_resetButton, &QPushButton::clicked, this, [this] { _resetPassword(); });

    // This must run after every button exists: it hides the name field and sets the two
    // mode-dependent captions.
    setSignUpMode(false);
}

void PcLoginPage::setSignUpMode(bool signUpMode)
{
    // Only the name field's visibility and the captions change; the values already typed stay.
    m_signUpMode = signUpMode;
    m_nameField->setVisible(signUpMode);
    m_primaryButton->setText(signUpMode ? QStringLiteral("회원가입 후 연결") : QStringLiteral("로그인"));
    m_modeSwitchButton->setText(signUpMode ? QStringLiteral("이미 계정이 있어요")
                                           : QStringLiteral("처음이신가요? 회원가입"));
}

void PcLoginPage::_applyBusy(bool busy)
{
    // All eight inputs and buttons are switched together, so no action can start while a flow
    // runs.
    for (QWidget *control : std::initializer_list<QWidget *>{m_inviteField, m_nameField, m_emailField,
                                                             m_passwordField, m_googleButton, m_primaryButton,
                                                             m_modeSwitchButton, m_resetButton})
        control->setEnabled(!busy);
    m_spinner->setVisible(busy);
}

void PcLoginPage::_toast(const QString &text)
{
    // The toast is shown over this page for kToastMs, which is 3000 ms.
    TavloToast::show(this, text, kToastMs);
}

void PcLoginPage::_openUploader(const PcLoginResult &result)
{
    // A flow and an auth event can both finish a setup; the shell is opened once.
    if (m_navigated)
        return;
    // The flag is set before navigating, so an auth event that arrives during openUploader is
    // ignored.
    m_navigated = true;
    TavloNavigator::instance().openUploader(result);
}

// The page side of every controller flow: a finished sign-in opens the uploader, a failure
// becomes a toast. The page may be closed while the flow runs.
template<typename Result>
QCoro::Task<void> PcLoginPage::_runFlow(QCoro::Task<Result> flow)
{
    // The page may be destroyed while the flow is suspended; after each resume only `self` tells
    // whether `this` is still usable.
    QPointer<PcLoginPage> self(this);
    try {
        // A void flow, such as the reset mail, has no result to open.
        if constexpr (std::is_void_v<Result>) {
            co_await std::move(flow);
        } else {
            const Result result = co_await std::move(flow);
            // A result that tests false means no sign-in was finished, and the page stays as it
            // is.
            if (self && result)
                _openUploader(*result);
        }
    } catch (const std::exception &error) {
        if (self)
            _toast(errorTextOf(error));
    }
}

QCoro::Task<void> PcLoginPage::_signInEmail()
{
    // The busy check stops a double click from starting a second flow.
    if (m_controller->busy())
        co_return;
    // The field texts are copied before awaiting, so edits made during the flow do not reach it.
    const QString email = m_emailField->text();
    const QString password = m_passwordField->text();
    co_await _runFlow(m_controller->_signInEmail(email, password));
}

QCoro::Task<void> PcLoginPage::_signUpEmail()
{
    if (m_controller->busy())
        co_return;
    const QString name = m_nameField->text();
    const QString email = m_emailField->text();
    const QString password = m_passwordField->text();
    co_await _runFlow(m_controller->_signUpEmail(name, email, password));
}

QCoro::Task<void> PcLoginPage::_resetPassword()
{
    if (m_controller->busy())
        co_return;
    const QString email = m_emailField->text();
    co_await _runFlow(m_controller->_resetPassword(email));
}

QCoro::Task<void> PcLoginPage::_signInGoogle()
{
    if (m_controller->busy())
        co_return;
    // The listener is parented to the page, so it dies with the page; the QPointer shows whether
    // it still exists after the await.
    QPointer<PcGoogleLoopbackListener> listener = new PcGoogleLoopbackListener(m_openBrowser, this);
    listener->setObjectName(QStringLiteral("googleLoopbackListener"));
    listener->setPort(m_googlePort);
    listener->setTimeout(m_googleTimeout);
    connect(listener, &PcGoogleLoopbackListener::browserOpened, this,
            [this] { _toast(QStringLiteral("브라우저에서 구글 로그인을 완료해 주세요.")); });
    // The waiter captures the QPointer by value; the controller calls it with the authorize URL it
    // builds.
    PcLoginController::GoogleCodeWaiter waiter = [listener](QUrl authorizeUrl) {
        return listener->waitForCode(std::move(authorizeUrl));
    };
    co_await _runFlow(m_controller->_signInGoogle(std::move(waiter)));
    // Deletion is deferred to the event loop instead of happening inside this coroutine.
    if (listener)
        listener->deleteLater();
}

void PcLoginPage::_onAuthEvent(BackendAuthEvent event, const std::optional<BackendSession> &session)
{
    // The controller decides, from the event, whether a non-null session is present and from the
    // add-account mode, whether this page acts on it at all.
    if (!PcLoginController::handlesAuthEvent(event, session.has_value() && !session->isNull(), m_addAccountMode))
        return;
    // The task is not awaited: this handler returns at once, and _runFlow reports the outcome
    // later.
    _handleAuthEvent(event, session);
}

QCoro::Task<void> PcLoginPage::_handleAuthEvent(BackendAuthEvent event, std::optional<BackendSession> session)
{
    // The session is taken by value, so it lives in the coroutine frame across the suspension.
    co_await _runFlow(m_controller->handleAuthEvent(event, session));
}
