/*
 * Builds the inspector page that sets the selected text clip's animation. It makes one checkable
 * tile per entry of EditorTextPalette::animations(), two per row. A click sends the controller an
 * EditorTextUpdate with only its animation set. refresh reads the controller's project and
 * selected text index, then shows either the hint label or the tile grid, checking the tile whose
 * animation the selected clip has. m_tiles is filled in the same order as animations(), and
 * refresh depends on that index match.
 */
#include "editor/editor_effects_page.h"

#include "editor/editor_controller.h"
#include "editor/editor_text_palette.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EditorEffectsPage::EditorEffectsPage(EditorController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("editorEffectsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 4, 8);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("텍스트 애니메이션"));
    title->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: 800;"));
    layout->addWidget(title);
    auto *description = new QLabel(QStringLiteral("선택한 효과는 중앙 프리뷰에 즉시 반영됩니다."));
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    layout->addWidget(description);
    m_noSelection = new QLabel(QStringLiteral("가사·텍스트 탭 또는 타임라인에서\n텍스트 블록을 먼저 선택하세요."));
    m_noSelection->setObjectName(QStringLiteral("effectsNoSelection"));
    m_noSelection->setStyleSheet(QStringLiteral("color: #A8A29A; font-size: 9pt;"));
    layout->addWidget(m_noSelection);
    m_grid = new QWidget;
    auto *grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    const QList<TextAnimation> &animations = EditorTextPalette::animations();
    // Tile i goes to row i / 2, column i % 2: the ninth animation (i = 8) lands alone at row 4,
    // column 0.
    for (int i = 0; i < animations.size(); ++i) {
        const TextAnimation animation = animations.at(i);
        auto *tile = new QPushButton(EditorTextPalette::animationLabel(animation));
        tile->setObjectName(QStringLiteral("animationTile_")
                            + EditorEnums::name(animation, EditorEnums::textAnimationNames()));
        tile->setToolTip(EditorTextPalette::animationIcon(animation));
        // A checkable button toggles its own check when clicked, so clicking the checked tile
        // unchecks it; only refresh sets the checks from the project.
        tile->setCheckable(true);
        tile->setMinimumHeight(44);
        // animation is captured by value, so each tile sends its own value. The connection has
        // this page as its context and ends with it.
        connect(tile, &QPushButton::clicked, this, [this, animation] {
            EditorTextUpdate update;
            update.animation = animation;
            m_controller._updateSelectedText(update);
        });
        grid->addWidget(tile, i / 2, i % 2);
        m_tiles.append(tile);
    }
    layout->addWidget(m_grid);
    layout->addStretch(1);
    refresh();
}

void EditorEffectsPage::refresh()
{
    const EditorProject &project = m_controller.project();
    const int index = m_controller.selectedTextIndex();
    // Rejects both a negative index (no selection) and an index past the end of textClips.
    const bool has = index >= 0 && index < project.textClips.size();
    m_noSelection->setVisible(!has);
    m_grid->setVisible(has);
    if (!has)
        return;
    const TextAnimation current = project.textClips.at(index).animation;
    const QList<TextAnimation> &animations = EditorTextPalette::animations();
    // Indexes animations() with the tile position, relying on the list being unchanged since the
    // tiles were built.
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles.at(i)->setChecked(animations.at(i) == current);
}
