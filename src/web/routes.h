// Every request module of the interface registers its handlers here: one
// function each, called from web_routes_init() (routes.cpp).
#pragma once

// Registers every handler (before the server starts).
void web_routes_init();

// The main window: GET state, POST command.
void main_routes();
