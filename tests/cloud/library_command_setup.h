#pragma once

#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "program_run.h"
#include "test_environment.h"

#include <QProcessEnvironment>
#include <QString>

// The start of every suite that runs the uploader program against the local cloud's demo family:
// the program's path, a cloud with fault injection, the demo seed and a fresh PC for the program.
// Answers an empty text, or why the set-up failed.
inline QString startLibraryCommandSetup(const TestEnvironment &env, LocalCloudFixture &cloud, QString &program,
                                        LocalCloudTestData::DemoData &demo, ProgramPc &pc)
{
    program = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_PC_UPLOADER_BIN"));
    if (program.isEmpty())
        return QStringLiteral("TAVLO_PC_UPLOADER_BIN is not set");
    LocalCloudFixture::Options options;
    options.testFaults = true;
    if (!cloud.start(options))
        return cloud.errorText();
    QString error;
    const auto seeded = LocalCloudTestData::seedDemo(cloud, &error);
    if (!seeded)
        return error;
    demo = *seeded;
    pc = ProgramPc{TestEnvironment::uniqueKeychainService(), env.path(QStringLiteral("pc.ini")), {}};
    return {};
}
