/*
 * Checks the preview colour and motion maths against hand-worked formulas. Adjustment sliders
 * become a 4×5 colour matrix that apply() runs on an RGBA pixel, and flash and pulse build
 * matrices of their own. effectState() turns a clip and a time into opacity, scale, rotation,
 * shift and an optional matrix. clipWith() builds clips whose in phase covers 0–1000 ms and whose
 * out phase covers 9000–10000 ms. The data-driven effects test samples both phases at a time where
 * smooth() gives exactly 0.25.
 */
#include "editor/editor_preview_effects.h"
#include "editor/visual_clip.h"

#include <QtTest>

#include <cmath>
#include <numbers>

// Registers the enum with Qt's metatype system so addColumn<ClipTransition> and QFETCH can carry
// it through the data table.
Q_DECLARE_METATYPE(ClipTransition)

namespace {

constexpr double kPi = std::numbers::pi;

// Absolute tolerance, because expected values are computed in a different order from the
// production code and could differ by rounding.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

// A 10-second clip from 0 with 1-second in and out phases.
VisualClip clipWith(ClipTransition in, ClipTransition out, double strength = 1)
{
    VisualClip clip;
    clip.trimEndMs = 10000;
    clip.transitionIn = in;
    clip.transitionOut = out;
    clip.transitionInMs = 1000;
    clip.transitionOutMs = 1000;
    // Tests wanting the clamped maximum pass 5 here; effectState caps strength at 2, which is the
    // g = 2 used in the effects table.
    clip.effectStrength = strength;
    return clip;
}

// An empty optional never matches, so a transition that should carry a colour matrix but returns
// none fails.
bool near(const std::optional<EditorColorMatrix> &a, const EditorColorMatrix &b)
{
    if (!a)
        return false;
    for (size_t i = 0; i < b.m.size(); ++i) {
        if (std::abs(a->m[i] - b.m[i]) > 1e-9)
            return false;
    }
    return true;
}

} // namespace

class TestEditorPreviewEffects : public QObject
{
    Q_OBJECT

private slots:
    void adjustmentMatrix()
    {
        QVERIFY(EditorPreviewEffects::adjustmentMatrix(0, 0, 0, 0).isIdentity());

        // saturation 100, contrast 100, warmth 100, brightness 50.
        const EditorColorMatrix m = EditorPreviewEffects::adjustmentMatrix(50, 100, 100, 100);
        // Slider factors at 100: saturation 1.65, contrast 1.45, warmth 0.08. Saturation reaches 0
        // at -100/0.65, which is why the grey case passes that value.
        const double s = 1.65, c = 1.45, w = 0.08;
        // Saturation terms built from the luma weights 0.213, 0.715 and 0.072; at s = 1.65 each is
        // weight × -0.65, e.g. lr = -0.13845.
        const double lr = 0.213 * (1 - s), lg = 0.715 * (1 - s), lb = 0.072 * (1 - s);
        // Offset is the brightness shift 14 plus the contrast pivot around 128: 14 + 128 × (1 -
        // 1.45) = -43.6.
        const double o = 14 + 128 * (1 - c);
        // Row-major rows of R, G, B, A weights plus an offset; contrast scales every colour
        // weight, warmth multiplies the red diagonal by 1 + w and the blue one by 1 - w, and the
        // alpha row passes through.
        const double expected[20] = {(lr + s) * c * (1 + w), lg * c, lb * c, 0, o,
                                     lr * c, (lg + s) * c, lb * c, 0, o,
                                     lr * c, lg * c, (lb + s) * c * (1 - w), 0, o,
                                     0, 0, 0, 1, 0};
        for (int i = 0; i < 20; ++i)
            QVERIFY2(near(m.m[static_cast<size_t>(i)], expected[i]), qPrintable(QString::number(i)));

        // Full desaturation turns every colour grey: all three rows equal the luma weights.
        const EditorColorMatrix grey = EditorPreviewEffects::adjustmentMatrix(0, -100 / 0.65, 0, 0);
        QVERIFY(near(grey.at(0, 0), 0.213) && near(grey.at(1, 0), 0.213) && near(grey.at(2, 1), 0.715));
        // Pure red becomes 0.213 × 255 = 54.315 in every colour channel, with alpha kept at 255.
        const auto pixel = EditorPreviewEffects::apply(grey, {255, 0, 0, 255});
        QVERIFY(near(pixel[0], 0.213 * 255) && near(pixel[1], pixel[0]) && near(pixel[2], pixel[0]));
        QCOMPARE(pixel[3], 255.0);
        // Brightness alone adds 28 per 100 and results stay in 0 .. 255.
        QCOMPARE((EditorPreviewEffects::apply(EditorPreviewEffects::adjustmentMatrix(100, 0, 0, 0), {10, 240, 0, 255})),
                 (std::array<double, 4>{38, 255, 28, 255}));

        // Percent mapped to 0..1 and clamped: 140 gives 1 and -3 gives 0.
        QCOMPARE(EditorPreviewEffects::adjustmentOpacity(55), 0.55);
        QCOMPARE(EditorPreviewEffects::adjustmentOpacity(140), 1.0);
        QCOMPARE(EditorPreviewEffects::adjustmentOpacity(-3), 0.0);
    }

    void flashAndPulse()
    {
        // The argument is the amount effectState passes (q in the effects test); each row mixes
        // small fractions of the other channels and adds an offset, here 40, 18 and 30.
        const EditorColorMatrix flash = EditorPreviewEffects::flashMatrix(2);
        // k = 0.5, shift 40.
        QVERIFY(near(flash.at(0, 0), 1.04) && near(flash.at(0, 2), 0.0125) && near(flash.at(0, 4), 40));
        QVERIFY(near(flash.at(1, 0), 0.0075) && near(flash.at(1, 1), 1.0175) && near(flash.at(1, 4), 18));
        QVERIFY(near(flash.at(2, 1), 0.0125) && near(flash.at(2, 2), 1.04) && near(flash.at(2, 4), 30));
        QVERIFY(near(flash.at(3, 3), 1) && near(flash.at(3, 4), 0));
        const EditorColorMatrix pulse = EditorPreviewEffects::pulseMatrix(1);
        // k = 1, shift 7.
        QVERIFY(near(pulse.at(0, 0), 1.08) && near(pulse.at(0, 4), 7) && near(pulse.at(1, 4), 3.15) && near(pulse.at(2, 4), 5.25));
        // An amount of 0 gives the identity, so a flash at either edge of its phase leaves colours
        // alone.
        QVERIFY(EditorPreviewEffects::flashMatrix(0).isIdentity());
    }

    void smooth()
    {
        // smooth() clamps to 0..1 and eases with x²(3 − 2x): 0.25 gives 0.0625 × 2.5 = 0.15625,
        // and 0.5 maps to itself.
        QCOMPARE(EditorPreviewEffects::smooth(-1), 0.0);
        QCOMPARE(EditorPreviewEffects::smooth(0.5), 0.5);
        QCOMPARE(EditorPreviewEffects::smooth(0.25), 0.15625);
        QCOMPARE(EditorPreviewEffects::smooth(3), 1.0);
    }

    void effects_data()
    {
        QTest::addColumn<ClipTransition>("effect");
        QTest::addColumn<bool>("inPhase");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("shiftX");
        QTest::addColumn<double>("shiftY");
        // p = 0.25 and g = 2 throughout.
        const double p = 0.25, g = 2;
        // Fade changes only opacity: 0.88 + 0.03 = 0.91 coming in, 1 - 0.03 = 0.97 going out.
        QTest::newRow("fade in") << ClipTransition::fade << true << 0.88 + 0.12 * p << 1.0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("fade out") << ClipTransition::fade << false << 1 - 0.12 * p << 1.0 << 0.0 << 0.0 << 0.0;
        // In-phase motion scales with 1 - p and dies away, out-phase motion with p; zoomIn in
        // gives 1 + 0.24 × 0.75 = 1.18.
        QTest::newRow("zoomIn in") << ClipTransition::zoomIn << true << 1.0 << 1 + 0.12 * g * (1 - p) << 0.0 << 0.0 << 0.0;
        QTest::newRow("zoomIn out") << ClipTransition::zoomIn << false << 1.0 << 1 + 0.1 * g * p << 0.0 << 0.0 << 0.0;
        QTest::newRow("zoomOut in") << ClipTransition::zoomOut << true << 1.0 << 0.9 + 0.1 * p << 0.0 << 0.0 << 0.0;
        QTest::newRow("zoomOut out") << ClipTransition::zoomOut << false << 1.0 << 1 - 0.08 * g * p << 0.0 << 0.0 << 0.0;
        // Shift signs mirror: slideLeft enters from positive x and leaves towards negative x,
        // slideRight the reverse.
        QTest::newRow("slideLeft in") << ClipTransition::slideLeft << true << 1.0 << 1.0 << 0.0 << 0.14 * g * (1 - p) << 0.0;
        QTest::newRow("slideLeft out") << ClipTransition::slideLeft << false << 1.0 << 1.0 << 0.0 << -0.12 * g * p << 0.0;
        QTest::newRow("slideRight in") << ClipTransition::slideRight << true << 1.0 << 1.0 << 0.0 << -0.14 * g * (1 - p) << 0.0;
        QTest::newRow("slideRight out") << ClipTransition::slideRight << false << 1.0 << 1.0 << 0.0 << 0.12 * g * p << 0.0;
        QTest::newRow("slideUp in") << ClipTransition::slideUp << true << 1.0 << 1.0 << 0.0 << 0.0 << 0.12 * g * (1 - p);
        QTest::newRow("slideUp out") << ClipTransition::slideUp << false << 1.0 << 1.0 << 0.0 << 0.0 << -0.1 * g * p;
        QTest::newRow("slideDown in") << ClipTransition::slideDown << true << 1.0 << 1.0 << 0.0 << 0.0 << -0.12 * g * (1 - p);
        QTest::newRow("slideDown out") << ClipTransition::slideDown << false << 1.0 << 1.0 << 0.0 << 0.0 << 0.1 * g * p;
        // The expected rotation carries a factor of π: spin in gives 0.08π × 2 × 0.75 = 0.12π.
        QTest::newRow("spin in") << ClipTransition::spin << true << 1.0 << 0.94 + 0.06 * p << 0.08 * kPi * g * (1 - p) << 0.0 << 0.0;
        QTest::newRow("spin out") << ClipTransition::spin << false << 1.0 << 1 - 0.04 * p << 0.06 * kPi * g * p << 0.0 << 0.0;
        // g·sin(πp) rises and falls within a phase, so flash and colorPulse expect the same values
        // in and out; here q ≈ 1.414.
        const double q = g * std::sin(kPi * p);
        QTest::newRow("flash in") << ClipTransition::flash << true << 1.0 << 1 + 0.025 * q << 0.0 << 0.0 << 0.0;
        QTest::newRow("flash out") << ClipTransition::flash << false << 1.0 << 1 + 0.025 * q << 0.0 << 0.0 << 0.0;
        QTest::newRow("colorPulse in") << ClipTransition::colorPulse << true << 1.0 << 1 + 0.018 * q << 0.0 << 0.0 << 0.0;
        QTest::newRow("colorPulse out") << ClipTransition::colorPulse << false << 1.0 << 1 + 0.018 * q << 0.0 << 0.0 << 0.0;
    }
    void effects()
    {
        QFETCH(ClipTransition, effect);
        QFETCH(bool, inPhase);
        QFETCH(double, opacity);
        QFETCH(double, scale);
        QFETCH(double, rotation);
        QFETCH(double, shiftX);
        QFETCH(double, shiftY);
        // smooth(x) = 0.25 at this x; the phase positions put it there for both phases.
        const double x = 0.32635182233306964; // x^2 (3 - 2x) = 0.25
        QVERIFY(near(EditorPreviewEffects::smooth(x), 0.25));
        // Only the phase under test carries the effect, the other being none.
        const VisualClip clip = inPhase ? clipWith(effect, ClipTransition::none, 5) : clipWith(ClipTransition::none, effect, 5);
        // Both times lie x into their phase, so each sees eased progress 0.25.
        const double at = inPhase ? x * 1000 : 9000 + x * 1000;
        const EditorClipEffectState state = EditorPreviewEffects::effectState(clip, at);
        QVERIFY2(near(state.opacity, opacity), qPrintable(QString::number(state.opacity)));
        QVERIFY2(near(state.scale, scale), qPrintable(QString::number(state.scale)));
        QVERIFY(near(state.rotation, rotation));
        QVERIFY(near(state.shiftX, shiftX));
        QVERIFY(near(state.shiftY, shiftY));
        const double q = 2 * std::sin(kPi * 0.25);
        // Only flash and colorPulse attach a matrix; every other transition must leave it empty.
        if (effect == ClipTransition::flash)
            QVERIFY(near(state.matrix, EditorPreviewEffects::flashMatrix(q)));
        else if (effect == ClipTransition::colorPulse)
            QVERIFY(near(state.matrix, EditorPreviewEffects::pulseMatrix(q)));
        else
            QVERIFY(!state.matrix);
    }

    void phases()
    {
        // Between the phases, or with none chosen, nothing applies.
        const VisualClip both = clipWith(ClipTransition::fade, ClipTransition::zoomIn);
        // 5000 falls between the in phase ending at 1000 and the out phase starting at 9000, so
        // the state equals a default one.
        QCOMPARE(EditorPreviewEffects::effectState(both, 5000), EditorClipEffectState{});
        QCOMPARE(EditorPreviewEffects::effectState(clipWith(ClipTransition::none, ClipTransition::none), 100),
                 EditorClipEffectState{});
        // Before the clip L is 0: the in phase at its start.
        QCOMPARE(EditorPreviewEffects::effectState(both, -500).opacity, 0.88);
        // At the very end the out phase is complete.
        QVERIFY(near(EditorPreviewEffects::effectState(both, 10000).scale, 1.1));
        // Phases are at most 45 % of the clip: a 1-second clip with 2-second phases.
        VisualClip shortClip = clipWith(ClipTransition::fade, ClipTransition::fade);
        // Zero trim end still shows the clip for one second, the same minimum the project uses for
        // lengths.
        shortClip.trimEndMs = 0; // shown for one second
        // Two-second phases are cut to 45 % of 1000 ms, i.e. 450 ms each.
        shortClip.transitionInMs = 2000;
        shortClip.transitionOutMs = 2000;
        // 225 is halfway into the 450 ms in phase; smooth(0.5) = 0.5 gives opacity 0.94.
        QVERIFY(near(EditorPreviewEffects::effectState(shortClip, 225).opacity, 0.88 + 0.12 * 0.5));
        // The out phase starts at 1000 - 450 = 550, so 775 is again halfway.
        QVERIFY(near(EditorPreviewEffects::effectState(shortClip, 775).opacity, 1 - 0.12 * 0.5));
        // A zero-length in phase is complete at once (p = 1); strength is clamped to 0.2 .. 2.
        VisualClip instant = clipWith(ClipTransition::zoomIn, ClipTransition::slideLeft, 0.01);
        instant.transitionInMs = 0;
        // zoomIn in is 1 + 0.12 g (1 - p); with p = 1 at once it is exactly 1.
        QCOMPARE(EditorPreviewEffects::effectState(instant, 0).scale, 1.0);
        // At 10000 slideLeft out has p = 1, and strength 0.01 is clamped to 0.2, so shiftX = -0.12
        // × 0.2 = -0.024.
        QVERIFY(near(EditorPreviewEffects::effectState(instant, 10000).shiftX, -0.12 * 0.2));
    }
};

QTEST_GUILESS_MAIN(TestEditorPreviewEffects)
#include "test_editor_preview_effects.moc"
