/*
 * Holds the Chinese messages shown to the user and the log's line ending as shared constants, so
 * every place that uses them has identical wording.
 */
#pragma once

#include <QString>

namespace qrd::text {

inline const QString kWarningTitle = QStringLiteral("警告");
inline const QString kPortNotOpen = QStringLiteral("请先设置串口");
inline const QString kCommunicationError = QStringLiteral(
    "通讯错误\r\n可能出现的情况:\r\n1)串口设置错误\r\n2)机型选择错误\r\n3)设备没有连接\r\n"
    "4)设备没有通电");
inline const QString kDataError = QStringLiteral("错误：请检查数据是否合法");
inline const QString kTimeout = QStringLiteral("系统超时，程序取消了该命令");
inline const QString kCrLf = QStringLiteral("\r\n");

}  // namespace qrd::text
