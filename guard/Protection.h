// The guard's protection state and the settings its decisions read. The
// window shows them and hands them the user's clicks; nothing else changes
// them. Any thread may read them.
#pragma once

// On after 启动, off after 停止 (and at the guard's own exit).
bool ProtectionOn();
void SetProtectionOn(bool on);

// 发现盗号程序时自动杀掉进程: whether a confirmed reader is ended. On at start.
bool AutoKillOn();
void SetAutoKillOn(bool on);
