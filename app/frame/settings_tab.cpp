/*
 * Fills the page with a single TabPlaceholderPage carrying an icon, a title, a description and a
 * next-step note, laid out without margins so it covers the whole tab.
 */
#include "frame/settings_tab.h"

#include "frame/tab_placeholder_page.h"

#include <QVBoxLayout>

SettingsTab::SettingsTab(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TabPlaceholderPage(
        QStringLiteral("⚙"), QStringLiteral("설정"),
        QStringLiteral("백업 폴더 위치, 자동 다운로드, 검증 완료 후 R2 압축본 삭제 여부를 설정하는 공간입니다."),
        QStringLiteral("다음 작업: 백업 경로 선택 버튼과 자동 정리 스위치를 붙입니다."), this));
}
