// Every dialog of the menus: one import line each.
export default [];
