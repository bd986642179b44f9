; The Windows installer of Tavrin, built by scripts/release.sh with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> -DICON=<tavrin.ico> Tavrin.nsi
; Installs into Program Files, adds a Start-menu folder and an uninstaller
; that removes the files, the shortcuts and the guard's auto-run value.
Unicode true
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define PRODUCT "Tavrin"
!define PRODUCT_NAME "Tavrin 防盗号卫士"
!define MAIN_CLASS "TavrinFrmMain"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin"

Name "${PRODUCT_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tavrin.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running guard holds its files; it has to be closed first.
!macro WaitGuardClosed
  check_guard:
    FindWindow $0 "${MAIN_CLASS}"
    StrCmp $0 0 guard_closed
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tavrin 正在运行，请先退出 Tavrin，再点击“重试”。" /SD IDCANCEL IDRETRY check_guard
    Abort
  guard_closed:
!macroend

Section "Tavrin"
  !insertmacro WaitGuardClosed
  SetOutPath "$INSTDIR"
  File "${STAGE}\Tavrin.exe"
  File "${STAGE}\msgsentry.dll"
  File "${STAGE}\impcheck.dll"
  !if /FileExists "${STAGE}\dll.txt"
    File "${STAGE}\dll.txt"
  !endif
  File "${STAGE}\ReadMe.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\Tavrin.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavrin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro WaitGuardClosed
  ; The guard writes this value at every start; nothing else removes it.
  DeleteRegValue HKLM "${RUN_KEY}" "Tavrin"

  Delete "$INSTDIR\Tavrin.exe"
  Delete "$INSTDIR\msgsentry.dll"
  Delete "$INSTDIR\impcheck.dll"
  Delete "$INSTDIR\dll.txt"
  Delete "$INSTDIR\ReadMe.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Record.txt and ProcessLog.txt are the user's records: the folder stays
  ; when they are there.
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
