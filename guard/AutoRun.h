// Registration to be started by the system at every logon.
#pragma once

void RegisterAutoRun();
