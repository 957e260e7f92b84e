// Headers nearly every test parses, compiled once for all test programs.
// Nothing from QtTest: its headers read the per-folder test-case macros,
// which would make one precompiled copy unusable for the other folders.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
