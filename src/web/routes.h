// Every request module of the interface registers its handlers here: one
// function each, called from web_routes_init() (routes.cpp).
#pragma once

// Registers every handler (before the server starts).
void web_routes_init();

// The main window: GET state, POST command.
void main_routes();

// Dialogs: "Check an mp2 file"; the file checker; the status indicators and
// the EbNo readings; the FTP sites, status and hourly windows; deliveries
// per hour.
void mp2check_routes();
void ckfiles_routes();
void indicators_routes();
void ftp_routes();
void deliveries_routes();
