#pragma once
// The five pages of the configuration window, each a group box whose controls are made
// (and so chained for Tab) in reading order. The grids are the window's; a page only
// places them.
class QGroupBox;
class TConfigurationControls;
class TConfigurationGridView;

QGroupBox* NewSetupPasswordPage(TConfigurationControls& controls);
QGroupBox* NewTransferProtocolPage(TConfigurationControls& controls, TConfigurationGridView& ftpHosts);
QGroupBox* NewWatchingRulesPage(TConfigurationControls& controls, TConfigurationGridView& rules);
QGroupBox* NewProgramSettingsPage(TConfigurationControls& controls);
QGroupBox* NewSupportSettingsPage(TConfigurationControls& controls);
